#include "linux/terminal/plain_display.h"

#include "linux/terminal/screen_text_writer.h"

namespace kestran::linux::terminal {

PlainDisplay::PlainDisplay(int output_fd, int keys_fd) : output_fd_(output_fd) {
  // Only the keys' terminal: output that is not a terminal is left alone.
  if (keys_fd >= 0) mode_.Enter(keys_fd, -1);
}

int PlainDisplay::End(const screen::Screen& screen) {
  mode_.PutBack();
  if (ended_) return 0;
  ended_ = 1;
  return WriteScreenText(output_fd_, screen);
}

}  // namespace kestran::linux::terminal
