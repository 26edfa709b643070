#pragma once
// The two number texts of the screens and the log.
#include <cstdint>

#include "dosrt/short_string.h"

namespace kestran::driver {

// Decimal, with a "0" in front of a single digit: 7 gives 07, 123 stays 123.
dosrt::ShortString TwoDigitText(std::uint32_t value);
// Plain decimal of a signed 32-bit value.
dosrt::ShortString DecimalText(std::int32_t value);

}  // namespace kestran::driver
