#pragma once
// A monotonic clock whose every reading moves it on by what `cost` says, so
// a calibration meets readings that take time.
#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace kestran::fakes {

class CostlyClock : public platform::Clock {
 public:
  platform::DateTime Now() override { return {}; }
  std::uint64_t MonotonicNanoseconds() override {
    std::uint64_t reading = now;
    now += cost(readings++);
    return reading;
  }
  std::uint64_t CoarseMonotonicNanoseconds() override { return MonotonicNanoseconds(); }
  void Sleep(int milliseconds) override { now += static_cast<std::uint64_t>(milliseconds) * 1'000'000; }
  void SleepUntil(std::uint64_t monotonic_ns) override { now = monotonic_ns > now ? monotonic_ns : now; }

  std::uint64_t now = 5'000'000'000;
  int readings = 0;
  std::function<std::uint64_t(int)> cost = [](int) { return 0; };
};

}  // namespace kestran::fakes
