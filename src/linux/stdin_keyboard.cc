#include "linux/stdin_keyboard.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "dosrt/termination.h"

namespace kestran::linux {

namespace {
// A key press longer than this is not a key press (a paste, line noise).
constexpr int kLongestSequence = 32;
// While ReadKey waits, termination requests are looked at this often.
constexpr int kWaitStepMs = 100;
}  // namespace

StdinKeyboard::StdinKeyboard(int input_fd) : fd_(input_fd) {
  // A closed standard input gives no keys; its number may be handed to a
  // file later, which must never be read as keys.
  if (fd_ < 0 || fcntl(fd_, F_GETFD) == -1) at_end_ = true;
}

namespace {
// Keys typed at a terminal while the program runs in the background are the
// shell's: reading them would have the terminal stop the program (SIGTTIN).
bool KeysBelongToAnother(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}
}  // namespace

bool StdinKeyboard::Fill() {
  if (at_end_ || count_ == kLookAhead) return false;
  if (KeysBelongToAnother(fd_)) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready <= 0) return false;
  if ((p.revents & POLLNVAL) != 0) {
    at_end_ = true;
    return false;
  }
  std::uint8_t byte = 0;
  ssize_t got = read(fd_, &byte, 1);
  if (got == 1) {
    bytes_[(first_ + count_) % kLookAhead] = byte;
    ++count_;
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  at_end_ = true;  // end of input, or the terminal went away
  return false;
}

int StdinKeyboard::Peek() {
  if (count_ == 0 && !Fill()) return -1;
  return bytes_[first_];
}

int StdinKeyboard::Take() {
  int byte = Peek();
  if (byte < 0) return -1;
  first_ = (first_ + 1) % kLookAhead;
  --count_;
  return byte;
}

bool StdinKeyboard::KeyWaiting() { return count_ > 0 || Fill(); }

bool StdinKeyboard::KeyCanCome() {
  KeyWaiting();  // a look at the input is what finds its end
  return !at_end();
}

int StdinKeyboard::ReadKey() {
  while (!KeyWaiting()) {
    if (at_end_ || dosrt::PendingTermination() != 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, kWaitStepMs);
  }
  int first = Take();
  if (first == 0x1B) {
    TakeEscapeRest();
  } else if (first >= 0xC2 && first <= 0xF4) {
    TakeContinuations(first);
  }
  return first;
}

// ESC [ ... final, ESC [ [ x (the Linux console's function keys), ESC O x,
// or ESC and one more key (Alt held). A second ESC starts a key of its own.
void StdinKeyboard::TakeEscapeRest() {
  int next = Peek();
  if (next < 0 || next == 0x1B) return;
  Take();
  if (next == '[' || next == 'O') {
    if (next == '[' && Peek() == '[') {
      Take();
      Take();
      return;
    }
    for (int taken = 0; taken < kLongestSequence; ++taken) {
      int c = Peek();
      if (c < 0x20 || c > 0x7E) return;  // cut short: the rest is keys
      Take();
      if (c >= 0x40) return;             // the final byte
    }
    return;
  }
  if (next >= 0xC2 && next <= 0xF4) TakeContinuations(next);
}

void StdinKeyboard::TakeContinuations(int lead) {
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  while (more-- > 0) {
    int c = Peek();
    if (c < 0x80 || c > 0xBF) return;
    Take();
  }
}

}  // namespace kestran::linux
