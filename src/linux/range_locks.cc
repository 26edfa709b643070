#include "linux/range_locks.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "linux/failed_calls.h"
#include "linux/interrupted_calls.h"
#include "platform/result_codes.h"

namespace kestran::linux {

namespace {

constexpr std::string_view kHeldByRecordLock = "held by another process (record lock)";

// A file system that keeps no locks of a kind has none of another's to
// honour either: its refusal is no conflict.
bool NoLockSupport(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

struct flock RangeOf(short type, std::int64_t position, std::uint32_t count) {
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = position;
  range.l_len = count;
  return range;
}

}  // namespace

void LetGoOfTheRangeLocks(int fd) {
  struct flock whole = RangeOf(F_UNLCK, 0, 0);  // a length of 0: to the end, however far
  Retried([&] { return fcntl(fd, F_OFD_SETLK, &whole); });
}

platform::FileResult SetRangeLock(int fd, std::int64_t position, std::uint32_t count, platform::RangeLock kind, std::string& refused) {
  short type = kind == platform::RangeLock::kExclusive ? F_WRLCK : kind == platform::RangeLock::kShared ? F_RDLCK : F_UNLCK;
  struct flock range = RangeOf(type, position, count);
  if (Retried([&] { return fcntl(fd, F_OFD_SETLK, &range); }) == 0) return {};
  if (NoLockSupport(errno)) {
    // The handle works unlocked, as on DOS without its sharing module.
    if (refused.empty()) refused = std::strerror(errno);
    return {};
  }
  // Another's lock in the way; anything else (a lock the handle's access
  // does not allow, a failing server) is a failure with its own reason.
  if (errno == EAGAIN || errno == EACCES) return platform::FileResult::Held(platform::dos::kAccessDenied, kHeldByRecordLock);
  return Failed(errno, Direction::kOpen);
}

platform::FileResult CheckRangeFree(int fd, std::int64_t position, std::uint32_t count, bool writing) {
  if (count == 0) return {};
  struct flock query = RangeOf(writing ? F_WRLCK : F_RDLCK, position, count);
  if (fcntl(fd, F_OFD_GETLK, &query) != 0) return {};  // no lock support: nothing to honour
  if (query.l_type == F_UNLCK) return {};
  return platform::FileResult::Held(platform::dos::kAccessDenied, kHeldByRecordLock);
}

}  // namespace kestran::linux
