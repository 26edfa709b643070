#include "support/interval_timer.h"

#include "dosrt/runtime.h"
#include "platform/services.h"

namespace kestran::support {

IntervalTimer timer;

namespace {

constexpr std::uint64_t kTimerMillihertz = 1'193'181'667;  // 1193181.667 Hz
constexpr std::uint64_t kMillihertzNanoseconds = 1'000'000'000'000;
constexpr double kTimerHertz = 1193181.667;
constexpr double kWrapPeriod = 4294967296.0;
constexpr int kCalibrationPairs = 1000;

}  // namespace

void ResetIntervalTimer() { timer = {}; }

void StartIntervalTimer() {
  timer.exit_hook.Hook(StopIntervalTimer);
  CalibrateTimerOverhead();
}

TimerStamp ReadTimerStamp() {
  std::uint64_t ns = platform::Sys().clock->MonotonicNanoseconds();
  // Whole periods of the timer clock, exactly; the stamp keeps the low 32 bits.
  unsigned __int128 periods =
      static_cast<unsigned __int128>(ns) * kTimerMillihertz / kMillihertzNanoseconds;
  return static_cast<TimerStamp>(periods);
}

void CalibrateTimerOverhead() {
  timer.TimerOverhead = IntervalTimer{}.TimerOverhead;  // the largest, until a reading costs less
  for (int pair = 0; pair < kCalibrationPairs; ++pair) {
    TimerStamp a = ReadTimerStamp();
    TimerStamp b = ReadTimerStamp();
    auto d = static_cast<std::int32_t>(b - a);
    if (d < timer.TimerOverhead) timer.TimerOverhead = d;
  }
}

double StampDifferenceToReal(std::uint32_t difference) {
  double real = static_cast<double>(static_cast<std::int32_t>(difference));
  if (real < 0) real += kWrapPeriod;
  return real;
}

double ElapsedMilliseconds(TimerStamp start, TimerStamp stop) {
  std::uint32_t d = stop - start - static_cast<std::uint32_t>(timer.TimerOverhead);
  return StampDifferenceToReal(d) * 1000.0 / kTimerHertz;
}

void StopIntervalTimer() {
  // No timer chip to give back its mode: only the chain is handed on.
  timer.exit_hook.HandOn();
}

}  // namespace kestran::support
