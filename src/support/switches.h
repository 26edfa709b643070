#pragma once
// The program's whole command line as one counted text, and the three
// questions asked of it for any switch name: present, value as text, value
// as a number. "-" counts as "/", letters match without regard to case.
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::support {

using dosrt::ShortString;

// No command line (the program's reset; tests).
void ResetCommandLine();
// Start-up: the command tail, plus the lines of a "/CmdLine" switch file.
void LoadCommandLine();
const ShortString& CommandLine();

bool SwitchPresent(std::string_view name);
ShortString SwitchText(std::string_view name);
// 0 when the switch is absent or its value is not a number.
std::int32_t SwitchNumber(std::string_view name);
// What SwitchNumber found: no such switch, a number (in `value`), or a value
// that is not one (empty, characters left over, a lone sign or "$", too
// large), which SwitchNumber reads as 0 like an absent switch.
enum class NumberForm { kAbsent, kNumber, kNotANumber };
NumberForm SwitchNumberForm(std::string_view name, std::int32_t& value);
// The name stands with a ":" or "=" right after it somewhere: a value was
// given, even where a later text (a path holding "/LOGS", say) hides the
// switch from SwitchPresent.
bool SwitchHasValue(std::string_view name);

// A switch typed with a blank where its ":" or "=" belongs, before a number
// ("-s 10", which the grammar reads as a switch without a value): the switch
// and the number as typed, and the 1-based place of the first such one.
struct BlankBeforeNumber {
  ShortString typed;   // "-s"
  ShortString number;  // "10"
  std::uint16_t position = 0;
};
bool FindBlankBeforeNumber(std::string_view name, BlankBeforeNumber& found);

}  // namespace kestran::support
