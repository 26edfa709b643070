#include "platform/output_buffer.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace kestran::platform {

namespace {

// A reader that went away must not end the program with SIGPIPE: the signal
// is held back around the write and a SIGPIPE it raised is taken off again.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigprocmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~PipeSignalHeld() {
    if (broke && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec none{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &none) == -1 && errno == EINTR) {
      }
    }
    sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  bool broke = false;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

int WriteFully(int fd, const char* bytes, std::size_t count) {
  if (count == 0) return 0;
  if (fd < 0) return EBADF;
  int saved_errno = errno;
  int failure = 0;
  PipeSignalHeld held;
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done > 0) {
      bytes += done;
      count -= static_cast<std::size_t>(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking terminal that is full: give it a moment, not forever.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0) continue;
    }
    if (done < 0 && errno == EPIPE) held.broke = true;
    // A write of nothing at all is a device that takes no more.
    failure = done < 0 ? errno : ENOSPC;
    break;
  }
  errno = saved_errno;
  return failure;
}

void OutputBuffer::AddNumber(unsigned value) {
  char digits[10];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (const char* p = digits; p != end; ++p) Add(*p);
}

void OutputBuffer::Flush() {
  WriteFully(fd_, bytes_, used_);
  total_ += used_;
  used_ = 0;
}

}  // namespace kestran::platform
