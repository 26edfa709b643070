#pragma once
// Plain text on the process's standard output and standard error, for what
// is answered outside the DOS screen.
#include <string>
#include <string_view>

namespace kestran::platform {

// Writes the whole text to standard output. Returns an empty text, or the
// system's reason when it could not be written.
std::string WriteStandardOutput(std::string_view text);

// Writes the whole text to standard error; nothing is left to tell when that
// fails.
void WriteStandardError(std::string_view text);

}  // namespace kestran::platform
