/*
 * Both functions write through WriteFully, straight to the process's own descriptors.
 */
#include "linux/standard_streams.h"

#include <cstring>

#include <unistd.h>

#include "linux/terminal/output_buffer.h"

namespace kestran::platform {

std::string WriteStandardOutput(std::string_view text) {
  int failure = WriteFully(STDOUT_FILENO, text.data(), text.size());
  // A nonzero result is read as an errno value: ENOSPC gives "No space left on device".
  return failure == 0 ? std::string() : std::string(std::strerror(failure));
}

void WriteStandardError(std::string_view text) { WriteFully(STDERR_FILENO, text.data(), text.size()); }

}  // namespace kestran::platform
