/*
 * Sends the screen's text to the descriptor with one WriteFully call per line, in the order
 * ForEachScreenTextLine yields them.
 */
#include "linux/terminal/screen_text_writer.h"

#include "linux/terminal/output_buffer.h"
#include "screen/screen_text.h"

namespace kestran::platform {

void WriteScreenText(int fd, const Screen& screen) {
  ForEachScreenTextLine(screen, [fd](const char* line, std::size_t count) { WriteFully(fd, line, count); });
}

}  // namespace kestran::platform
