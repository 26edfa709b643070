#pragma once
// The switch module's own steps, beneath its three questions: finding a
// name, taking its value, reading a switch file, and the two text helpers.
// Only the module and its tests use them; the rest of the program asks
// through support/switches.h.
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::support {

using dosrt::ShortString;

// The 1-based position of the name in the command line, or 0 for none.
std::uint16_t FindSwitch(std::string_view name, bool want_value);
// The value that stands at a position found by FindSwitch.
ShortString ExtractSwitchValue(std::uint16_t position);
// Appends the file's lines to the command line.
void ReadSwitchFile(std::string_view name);
ShortString TrimSpaces(std::string_view text);
ShortString UpperCaseText(std::string_view text);

// Puts a whole command line in place of the one LoadCommandLine took, so a
// line can be looked up exactly as typed.
void SetCommandLine(std::string_view text);

}  // namespace kestran::support
