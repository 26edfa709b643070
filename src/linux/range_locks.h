#pragma once
// Byte-range locks of an open file description (F_OFD_SETLK): a handle's
// own locks, and the check of a handle that takes none against the locks of
// others (F_OFD_GETLK).
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace kestran::linux {

// Sets the description's lock on count bytes at position, as
// FileSystem::LockRange says. A file system that keeps no such locks is no
// conflict: 0, and `refused` (when still empty) says why.
platform::FileResult SetRangeLock(int fd, std::int64_t position, std::uint32_t count, platform::RangeLock kind, std::string& refused);
// Lets go of every byte-range lock the open file holds.
void LetGoOfTheRangeLocks(int fd);

// Whether another open file description holds a byte-range lock that the
// transfer of `count` bytes at `position` must respect: 5, held by another,
// when one does.
platform::FileResult CheckRangeFree(int fd, std::int64_t position, std::uint32_t count, bool writing);

}  // namespace kestran::linux
