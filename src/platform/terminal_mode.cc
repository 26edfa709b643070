/*
 * Switches a terminal to unbuffered, unechoed 8-bit input and later restores the settings saved
 * beforehand. Enter sets changed_ only once the switch has succeeded, so PutBack touches nothing
 * but a terminal that was really altered, and a second Enter cannot overwrite the saved settings
 * with the raw ones.
 */
#include "platform/terminal_mode.h"

#include <unistd.h>

namespace kestran::platform {

void TerminalMode::Enter(int input_fd, int output_fd) {
  if (changed_) return;
  int fd = -1;
  if (input_fd >= 0 && isatty(input_fd) == 1) {
    fd = input_fd;
  } else if (output_fd >= 0 && isatty(output_fd) == 1) {
    fd = output_fd;
  }
  if (fd < 0 || tcgetattr(fd, &saved_) != 0) return;
  termios raw = saved_;
  // With ISIG off, Ctrl-C arrives as an input byte instead of raising SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP |
                                        INPCK | PARMRK);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read waits without a timer until one byte is there.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  fd_ = fd;
  changed_ = 1;
}

void TerminalMode::PutBack() {
  if (!changed_) return;
  // Keys typed but not read were meant for this program, not for the shell.
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &saved_);
  changed_ = 0;
}

}  // namespace kestran::platform
