#pragma once
// The process's io_uring for batches of positional writes, set up at the
// first ask and kept to the end. Where the program was built without
// liburing there is none (ENOSYS).
#include <span>

#include "platform/file_system.h"

namespace kestran::linux {

// 0 once the ring is set up and has carried a first submission (a filter
// may let the setup through and refuse that), else the errno that refused
// it.
int OpenWriteRing();

// Closes the ring (a child process of tests, choosing anew).
void CloseWriteRing();
// Whether the ring is set up: a request of its may have held a file.
bool WriteRingIsOpen();

// Hands the writes to the ring together and waits for every one handed
// over. A write the ring could not take stays kNotMade with nothing of it
// gone; false then when the ring is of no more use (it is closed, and the
// caller goes on without it).
bool WriteThroughRing(int fd, std::span<platform::BatchWrite> writes);

}  // namespace kestran::linux
