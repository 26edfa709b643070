#pragma once
#include <cstdint>

namespace kestran::platform {

// The local date and time as DOS gives them.
struct DateTime {
  int year = 1980;
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int weekday = 2;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;
  // A monotonic clock in nanoseconds, for the interval timer.
  virtual std::uint64_t MonotonicNanoseconds() = 0;
  // The same clock read cheaply, behind it by up to a few milliseconds: for
  // a question asked between every two records, such as whether a frame's
  // time has come.
  virtual std::uint64_t CoarseMonotonicNanoseconds() = 0;
  // Waits; a termination request ends the wait early. A fake clock moves
  // its time on instead.
  virtual void Sleep(int milliseconds) = 0;
  // Waits until the monotonic clock reads `monotonic_ns` (short pauses, such
  // as a tone's step); a termination request ends the wait early.
  virtual void SleepUntil(std::uint64_t monotonic_ns) = 0;
};

}  // namespace kestran::platform
