#pragma once
// The run time as the screen and the log show it: minutes, seconds and two
// digits of hundredths.
#include <cstdint>

#include "dosrt/short_string.h"
#include "support/interval_timer.h"

namespace kestran::driver {

struct RunTimeParts {
  std::uint32_t minutes = 0;  // not limited to two digits
  std::uint32_t seconds = 0;  // 0 to 59
  dosrt::ShortString hundredths = "00";
};

// Rounds half up to hundredths; a fraction that rounds to a whole second is
// carried into the seconds (59.996 s is 01:00.00).
RunTimeParts RunTimeFromMilliseconds(double milliseconds);
// The time between two readings of the interval timer.
RunTimeParts RunTimeBetween(support::TimerStamp start, support::TimerStamp stop);
// RunStop taken now and RunTimeText made from it: the time the run took so
// far, for a log block that ends before the screen shows a run time.
void StopTheRunTime();
// "MM:SS.hh", the minutes with two digits at least.
dosrt::ShortString RunTimeDisplay(const RunTimeParts& parts);

}  // namespace kestran::driver
