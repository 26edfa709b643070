#pragma once
// The transfers of an admitted handle: a disk file read and written at a
// place to the whole count, a device (and a file open for appending) in
// order, each call made again when the system interrupts it.
#include <sys/types.h>

#include <cstdint>

#include "linux/open_file.h"
#include "platform/file_result.h"

namespace kestran::linux {

// Reads up to count bytes at `position` (a device: what it has, waiting for
// it in slices that a termination request ends).
platform::FileResult ReadFrom(const OpenFile& file, void* buffer, std::uint32_t count, std::int64_t position);

// Writes count bytes at `position` (a device, and a file open for
// appending: in order), to the whole count.
platform::FileResult WriteOn(OpenFile& file, const void* buffer, std::uint32_t count, std::int64_t position);

}  // namespace kestran::linux
