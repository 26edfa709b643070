#pragma once
#include "dosrt/short_string.h"
#include "platform/clock.h"

namespace kestran::support {

// "Tuesday January 5, 1993"
dosrt::ShortString DateText();
// " 9:05:07 a.m.", always 13 characters.
dosrt::ShortString TimeOfDayText();
// The same texts of a date and time kept from before.
dosrt::ShortString DateTextOf(const platform::DateTime& when);
dosrt::ShortString TimeOfDayTextOf(const platform::DateTime& when);

}  // namespace kestran::support
