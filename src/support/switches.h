#pragma once
// The program's whole command line as one counted text, and the three
// questions asked of it for any switch name: present, value as text, value
// as a number. "-" counts as "/", letters match without regard to case.
#include <cstdint>
#include <string_view>

#include "platform/short_string.h"

namespace kestran::support {

using platform::ShortString;

// Start-up: the command tail, plus the lines of a "/CmdLine" switch file.
void LoadCommandLine();
const ShortString& CommandLine();

bool SwitchPresent(std::string_view name);
ShortString SwitchText(std::string_view name);
std::int32_t SwitchNumber(std::string_view name);
// The name stands with a ":" or "=" right after it somewhere: a value was
// given, even where a later text (a path holding "/LOGS", say) hides the
// switch from SwitchPresent.
bool SwitchHasValue(std::string_view name);

}  // namespace kestran::support
