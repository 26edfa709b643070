#include "driver/run_time.h"

#include "dosrt/text_helpers.h"
#include "driver/number_text.h"
#include "driver/run_counters.h"

namespace kestran::driver {

RunTimeParts RunTimeFromMilliseconds(double milliseconds) {
  RunTimeParts parts;
  if (!(milliseconds > 0)) return parts;  // 0, and nothing odd from a bad clock
  // The seconds with two decimals, rounded half up: both the hundredths and
  // the whole seconds come from this one text, so a rounding up carries.
  dosrt::ShortString text = dosrt::RealText(milliseconds / 1000.0, 2);
  std::uint64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
    if (whole > 0xFFFFFFFFu) whole = 0xFFFFFFFFu;
  }
  if (text.size() >= 2) parts.hundredths = text.view().substr(text.size() - 2);
  auto seconds = static_cast<std::uint32_t>(whole);
  parts.minutes = seconds / 60;
  parts.seconds = seconds - 60 * parts.minutes;
  return parts;
}

RunTimeParts RunTimeBetween(support::TimerStamp start, support::TimerStamp stop) {
  return RunTimeFromMilliseconds(support::ElapsedMilliseconds(start, stop));
}

void StopTheRunTime() {
  counters.RunStop = support::ReadTimerStamp();
  counters.RunTimeText = RunTimeBetween(counters.RunStart, counters.RunStop);
}

dosrt::ShortString RunTimeDisplay(const RunTimeParts& parts) {
  return TwoDigitText(parts.minutes) + ":" + TwoDigitText(parts.seconds) + "." + parts.hundredths;
}

}  // namespace kestran::driver
