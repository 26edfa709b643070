/*
 * Passes a screen's text lines one at a time to WriteFully.
 */
#include "linux/terminal/screen_text_writer.h"

#include "linux/terminal/output_buffer.h"
#include "screen/screen_text.h"

namespace kestran::linux::terminal {

int WriteScreenText(int fd, const screen::Screen& screen) {
  int failure = 0;
  screen::ForEachScreenTextLine(screen, [fd, &failure](const char* line, std::size_t count) {
    // After one failure the later lines are skipped, so the first errno is kept.
    if (failure == 0) failure = WriteFully(fd, line, count);
  });
  return failure;
}

}  // namespace kestran::linux::terminal
