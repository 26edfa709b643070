#pragma once
// The system's clocks: local time of day, the monotonic clock and real waits.
#include "platform/clock.h"

namespace kestran::linux {

class SystemClock : public platform::Clock {
 public:
  platform::DateTime Now() override;
  std::uint64_t MonotonicNanoseconds() override;
  std::uint64_t CoarseMonotonicNanoseconds() override;
  // Ends within 50 ms of a termination request, however it came.
  void Sleep(int milliseconds) override;
  void SleepUntil(std::uint64_t monotonic_ns) override;
};

}  // namespace kestran::linux
