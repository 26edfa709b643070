#pragma once
// The system's clocks: local time of day, the monotonic clock and real waits.
#include "platform/clock.h"

namespace kestran::platform {

class SystemClock : public Clock {
 public:
  DateTime Now() override;
  std::uint64_t MonotonicNanoseconds() override;
  std::uint64_t CoarseMonotonicNanoseconds() override;
  // Ends within 50 ms of a termination request, however it came.
  void Sleep(int milliseconds) override;
  void SleepUntil(std::uint64_t monotonic_ns) override;
};

}  // namespace kestran::platform
