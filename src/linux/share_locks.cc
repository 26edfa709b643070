/*
 * Sorts the outcome of a non-blocking flock into taken, held elsewhere, interrupted or
 * unavailable.
 */
#include "linux/share_locks.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "linux/failed_calls.h"
#include "linux/interrupted_calls.h"
#include "platform/result_codes.h"

namespace kestran::linux {

namespace {
constexpr std::string_view kHeldByShareLock = "held by another process (flock)";
}  // namespace

platform::FileResult TakeShareLock(int fd, bool exclusive, std::string& refused) {
  if (Retried([&] { return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) == 0) return {};
  if (errno == EWOULDBLOCK) {
    return platform::FileResult::Held(platform::dos::kAccessDenied, kHeldByShareLock);
  }
  // An interrupted call says nothing about lock support, so it must not pass as unshared.
  if (errno == EINTR) return Failed(errno, Direction::kOpen);
  // Any other errno still returns success, with the reason in refused.
  refused = std::strerror(errno);
  return {};
}

// The lock belongs to the open file description, so duplicates of fd lose it too.
void LetGoOfTheShareLock(int fd) { Retried([&] { return flock(fd, LOCK_UN); }); }

}  // namespace kestran::linux
