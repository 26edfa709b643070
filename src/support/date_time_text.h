#pragma once
#include "dosrt/short_string.h"

namespace kestran::support {

// "Tuesday January 5, 1993"
platform::ShortString DateText();
// " 9:05:07 a.m.", always 13 characters.
platform::ShortString TimeOfDayText();

}  // namespace kestran::support
