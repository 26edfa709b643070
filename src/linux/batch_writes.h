#pragma once
// A batch of positional writes on one descriptor, handed to the system in
// one of two ways chosen once per process: through io_uring (one submission,
// the writes in flight together, a result for each), or, where the kernel
// has no io_uring, has it disabled (kernel.io_uring_disabled) or a filter
// refuses it, as positional writes one after the other. KESTRAN_WRITES=
// one-by-one in the environment asks for the second way whatever the kernel
// offers.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/file_system.h"

namespace kestran::platform {

enum class WriteWay : unsigned char { kRing, kOneByOne };

// The way of this process, chosen at the first ask.
WriteWay BatchWriteWay();
// The way in words: "writes: io_uring" or "writes: one by one".
std::string_view BatchWriteWayWords();

// The writes at their places on the descriptor (a disk file open for
// writing), each result set as FileSystem::WriteBatch says; how many were
// written whole.
std::size_t WriteBatchAt(int fd, std::span<BatchWrite> writes);

// Each write through the file system's WriteAt, with every check it makes,
// one after the other: for a handle whose writes cannot go straight to the
// system (a device, a file open for appending, one checked against others'
// locks).
std::size_t WriteEachThrough(FileSystem& files, int handle, std::span<BatchWrite> writes);

}  // namespace kestran::platform
