#include "linux/transfers.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "dosrt/termination.h"
#include "linux/failed_calls.h"
#include "linux/interrupted_calls.h"
#include "platform/result_codes.h"

namespace kestran::linux {

namespace {

// A device's read waits for its bytes in slices, so that a termination
// request ends the wait within 50 ms: false, with errno EINTR, when one
// came. A FIFO whose writer never writes would hold the program for ever.
constexpr int kDeviceWaitSliceMs = 50;

bool WaitUntilReadable(int fd) {
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    const int n = poll(&ready, 1, kDeviceWaitSliceMs);
    if (n > 0) return true;
    if (dosrt::PendingTermination() != 0) {
      errno = EINTR;
      return false;
    }
    if (n < 0 && errno != EINTR) return true;  // the read itself tells what is wrong
  }
}

}  // namespace

platform::FileResult ReadFrom(const OpenFile& file, void* buffer, std::uint32_t count, std::int64_t position) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  int interruptions = 0;
  while (done < count) {
    if (file.device && !WaitUntilReadable(file.fd)) return Failed(errno, Direction::kRead).WithBytes(done);
    ssize_t n = file.device ? read(file.fd, bytes + done, count - done)
                            : pread(file.fd, bytes + done, count - done, position + done);
    if (n < 0) {
      if (Again(interruptions)) continue;
      return Failed(errno, Direction::kRead).WithBytes(done);
    }
    interruptions = 0;
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
    // A device hands over what it has; only a disk file is read to the count.
    if (file.device) break;
  }
  return platform::FileResult().WithBytes(done);
}

platform::FileResult WriteOn(OpenFile& file, const void* buffer, std::uint32_t count, std::int64_t position) {
  std::uint32_t done = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // A device takes its bytes in order, and a file opened for appending at
  // its end wherever that is.
  const bool in_order = file.device || file.appending;
  int interruptions = 0;
  while (done < count) {
    const ssize_t n = in_order ? write(file.fd, bytes + done, count - done)
                               : pwrite(file.fd, bytes + done, count - done, position + done);
    if (n < 0) {
      if (Again(interruptions)) continue;
      return Failed(errno, Direction::kWrite).WithBytes(done);
    }
    interruptions = 0;
    if (n == 0) {
      // The file system takes no more: a full disk, as far as anyone can tell.
      return FailedAs(platform::dos::kWriteFault, ENOSPC).WithBytes(done);
    }
    done += static_cast<std::uint32_t>(n);
  }
  return platform::FileResult().WithBytes(done);
}

}  // namespace kestran::linux
