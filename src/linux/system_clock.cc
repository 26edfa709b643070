#include "linux/system_clock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "dosrt/termination.h"

namespace kestran::linux {

platform::DateTime SystemClock::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  platform::DateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.weekday = local.tm_wday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  // A leap second shows as the last second of its minute, as DOS knows no 60.
  result.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  result.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return result;
}

namespace {
std::uint64_t Nanoseconds(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}
}  // namespace

std::uint64_t SystemClock::MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanoseconds(now);
}

// The time of the last clock tick: no hardware counter is read.
std::uint64_t SystemClock::CoarseMonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return Nanoseconds(now);
}

// A termination request ends the wait within a slice: the signal that makes
// it interrupts the sleep, and one that came just before the sleep began is
// seen at the next slice's start.
void SystemClock::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  constexpr std::uint64_t kSliceNs = 50'000'000;
  const std::uint64_t end = MonotonicNanoseconds() + static_cast<std::uint64_t>(milliseconds) * 1'000'000ull;
  for (std::uint64_t now = MonotonicNanoseconds(); now < end && dosrt::PendingTermination() == 0;
       now = MonotonicNanoseconds()) {
    SleepUntil(end - now < kSliceNs ? end : now + kSliceNs);
  }
}

void SystemClock::SleepUntil(std::uint64_t monotonic_ns) {
  timespec when{static_cast<time_t>(monotonic_ns / 1'000'000'000ull),
                static_cast<long>(monotonic_ns % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    if (dosrt::PendingTermination() != 0) return;
  }
}

}  // namespace kestran::linux
