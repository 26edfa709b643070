#pragma once
// Small text helpers of the toolkit and the run time.
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::dosrt {

// Fixed point with that many decimals, rounded half up on the decimal digits,
// "0" kept before the point, no leading spaces.
ShortString RealText(double value, int decimals);
// Plain decimal, no padding.
ShortString IntegerText(std::int32_t value);
// Exactly width characters: the text's first width, then the filler.
ShortString PadToWidth(std::string_view text, int width, char filler);
// Four upper-case hexadecimal digits.
ShortString HexWord(std::uint16_t value);

}  // namespace kestran::dosrt
