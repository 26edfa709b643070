#pragma once
// A batch of positional writes on one descriptor, handed to the system in
// one of two ways chosen once per process: through io_uring (one submission,
// the writes in flight together, a result for each), or, where the kernel
// has no io_uring, has it disabled (kernel.io_uring_disabled) or a filter
// refuses it, as positional writes one after the other. KESTRAN_WRITES=
// one-by-one in the environment asks for the second way whatever the kernel
// offers. Where io_uring is there, a batch for a file on a local disk
// still goes one by one (a write there costs less than the ring's
// submission and wait), unless KESTRAN_WRITES=io_uring asks for the ring
// everywhere.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/file_system.h"

namespace kestran::linux {

enum class WriteWay : unsigned char { kRing, kOneByOne };

// The way of this process, chosen at the first ask.
WriteWay BatchWriteWay();
// The way in words, for the version line: "writes: one by one", "writes:
// io_uring" (everywhere), or "writes: io_uring on file servers, one by one
// on local disks".
std::string_view BatchWriteWayWords();

// The writes at their places on the descriptor (a disk file open for
// writing), each result set as FileSystem::WriteBatch says; how many were
// written whole. Through the ring, when the process has one, only for a
// file on a file server, unless asked for everywhere; a batch on a local
// disk otherwise leaves the way unchosen and no ring set up.
std::size_t WriteBatchAt(int fd, std::span<platform::BatchWrite> writes, bool on_a_file_server = true);

// Each write through the file system's WriteAt, with every check it makes,
// one after the other: for a handle whose writes cannot go straight to the
// system (a device, a file open for appending, one checked against others'
// locks).
std::size_t WriteEachThrough(platform::FileSystem& files, int handle, std::span<platform::BatchWrite> writes);

}  // namespace kestran::linux
