/*
 * Gives tests a clock, a keyboard and an environment that change only by calls and by what the
 * test sets. Sleeping goes through Advance, which moves the monotonic time and the time of day
 * together, and keys become ready by the number of KeyWaiting calls instead of by time.
 */
#include "fakes/fakes.h"

namespace kestran::fakes {

namespace {
constexpr std::uint64_t kDayNs = 86'400ull * 1'000'000'000ull;
}

FakeClock::FakeClock() { SetDateTime(1993, 1, 5, 2, 9, 5, 7); }

platform::DateTime FakeClock::Now() {
  ++readings;
  platform::DateTime now = date_;
  // Hundredths since midnight: 9:05:07 is 3,270,700 of them, or 32,707 seconds.
  std::uint64_t centis = day_ns_ / 10'000'000ull;
  now.hundredths = static_cast<int>(centis % 100);
  std::uint64_t seconds = centis / 100;
  now.second = static_cast<int>(seconds % 60);
  now.minute = static_cast<int>(seconds / 60 % 60);
  now.hour = static_cast<int>(seconds / 3600);
  return now;
}

void FakeClock::Sleep(int milliseconds) {
  ++sleeps;
  slept_ms += static_cast<std::uint64_t>(milliseconds);
  Advance(static_cast<std::uint64_t>(milliseconds) * 1'000'000ull);
}

void FakeClock::SleepUntil(std::uint64_t when_ns) {
  ++sleeps;
  // A time already past counts as a sleep but moves nothing.
  if (when_ns > monotonic_ns) Advance(when_ns - monotonic_ns);
}

void FakeClock::SetDateTime(int year, int month, int day, int weekday, int hour, int minute,
                            int second, int hundredths) {
  date_ = platform::DateTime{year, month, day, weekday, 0, 0, 0, 0};
  day_ns_ = ((static_cast<std::uint64_t>(hour) * 3600 + minute * 60 + second) * 100 +
             static_cast<std::uint64_t>(hundredths)) * 10'000'000ull;
}

void FakeClock::Advance(std::uint64_t nanoseconds) {
  monotonic_ns += nanoseconds;
  day_ns_ += nanoseconds;
  while (day_ns_ >= kDayNs) {  // past midnight: the next day
    day_ns_ -= kDayNs;
    date_.day += 1;
    date_.weekday = (date_.weekday + 1) % 7;
  }
}

bool FakeKeyboard::KeyWaiting() {
  ++checks;
  // Only the front key is looked at, so a later key cannot overtake it.
  return !keys_.empty() && keys_.front().second <= checks;
}

int FakeKeyboard::ReadKey() {
  if (keys_.empty()) return -1;
  int key = keys_.front().first;
  keys_.pop_front();
  ++keys_read;
  return key;
}

// Counts from the checks made so far: after 3 checks, a key pressed with 2 is waiting at the
// fifth. With 0 it is waiting at the next check.
void FakeKeyboard::Press(int key, int after_checks) { keys_.emplace_back(key, checks + after_checks); }

std::optional<std::string> FakeEnvironment::Get(std::string_view name) {
  auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestran::fakes
