#include "linux/terminal/output_buffer.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestran::linux::terminal {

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

// The terminal's or the reader's end is gone: nothing more can be written.
constexpr std::size_t kGone = static_cast<std::size_t>(-1);

// One go at writing: what the file took without waiting, or kGone with the
// reason in `failure`.
std::size_t WriteWhatGoes(int fd, const char* bytes, std::size_t count, PipeSignalHeld& held,
                          int& failure) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return done;
    if (n < 0 && errno == EPIPE) held.broke = true;
    // A write of nothing at all is a device that takes no more.
    failure = n < 0 ? errno : ENOSPC;
    return kGone;
  }
  return done;
}

}  // namespace

int WriteFully(int fd, const char* bytes, std::size_t count) {
  if (count == 0) return 0;
  if (fd < 0) return EBADF;
  int saved_errno = errno;
  int failure = 0;
  PipeSignalHeld held;
  while (count > 0) {
    std::size_t done = WriteWhatGoes(fd, bytes, count, held, failure);
    if (done == kGone) break;
    bytes += done;
    count -= done;
    if (count == 0) break;
    // A terminal that is full: give it a moment, not forever.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) {
      failure = EAGAIN;
      break;
    }
  }
  errno = saved_errno;
  return failure;
}

OutputBuffer::OutputBuffer(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  // A handle of our own: O_NONBLOCK on the inherited one would be shared
  // with the shell, which then meets it after the program has ended.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
  quick_fd_ = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

OutputBuffer::~OutputBuffer() {
  if (quick_fd_ >= 0) close(quick_fd_);
}

void OutputBuffer::AddNumber(unsigned value) {
  char digits[10];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (const char* p = digits; p != end; ++p) Add(*p);
}

void OutputBuffer::SendSome() {
  if (!pending()) return;
  if (quick_fd_ < 0) {
    // No handle of our own: a terminal that takes nothing now is not waited on.
    pollfd p{fd_, POLLOUT, 0};
    if (fd_ < 0 || poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) {
      if (fd_ >= 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) Done();
      return;
    }
    WriteFully(fd_, bytes_ + sent_, used_ - sent_);
    Done();
    return;
  }
  int saved_errno = errno;
  int failure = 0;
  PipeSignalHeld held;
  std::size_t done = WriteWhatGoes(quick_fd_, bytes_ + sent_, used_ - sent_, held, failure);
  errno = saved_errno;
  if (done == kGone) {
    Done();
    return;
  }
  sent_ += done;
  if (!pending()) Done();
}

void OutputBuffer::SendAll() {
  if (!pending()) return;
  WriteFully(quick_fd_ >= 0 ? quick_fd_ : fd_, bytes_ + sent_, used_ - sent_);
  Done();
}

void OutputBuffer::Done() {
  total_ += used_;
  used_ = 0;
  sent_ = 0;
}

}  // namespace kestran::linux::terminal
