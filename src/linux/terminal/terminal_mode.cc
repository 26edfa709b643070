#include "linux/terminal/terminal_mode.h"

#include <signal.h>
#include <unistd.h>

namespace kestran::linux::terminal {

namespace {

// A program in the background (`kestran ... > out &`) must not touch the
// terminal's mode: the terminal would stop it with SIGTTOU. A terminal that
// is not the controlling one stops nobody.
bool InForeground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

// Putting the mode back must not stop the program either, should it have
// been sent to the background meanwhile.
class OutputStopHeld {
 public:
  OutputStopHeld() {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTTOU);
    sigprocmask(SIG_BLOCK, &only, &old_);
  }
  ~OutputStopHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

void TerminalMode::Enter(int input_fd, int output_fd) {
  if (changed_) return;
  int fd = -1;
  if (input_fd >= 0 && isatty(input_fd) == 1) {
    fd = input_fd;
  } else if (output_fd >= 0 && isatty(output_fd) == 1) {
    fd = output_fd;
  }
  if (fd < 0 || !InForeground(fd) || tcgetattr(fd, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // Of the keys that signal, only Ctrl-C does, and without throwing away
  // what is on its way to the screen.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VINTR] = 0x03;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP |
                                        INPCK | PARMRK);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  fd_ = fd;
  changed_ = 1;
}

void TerminalMode::PutBack() {
  if (!changed_) return;
  OutputStopHeld held;
  // Keys typed but not read were meant for this program, not for the shell.
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &saved_);
  changed_ = 0;
}

}  // namespace kestran::linux::terminal
