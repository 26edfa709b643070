#pragma once
// The interval timer: the monotonic clock in periods of 1193181.667 Hz, kept
// modulo 2^32, with the cost of a reading calibrated away.
#include <cstdint>

#include "dosrt/runtime.h"

namespace kestran::support {

using TimerStamp = std::uint32_t;

struct IntervalTimer {
  // The cost of one reading, in timer periods; the largest value until the
  // start-up calibrates it.
  std::int32_t TimerOverhead = 32767;
  dosrt::ExitHook exit_hook;
};
extern IntervalTimer timer;

// Back to the state a run finds (the program's reset; tests).
void ResetIntervalTimer();
// Start-up: hooks StopIntervalTimer into the exit chain and calibrates.
void StartIntervalTimer();
TimerStamp ReadTimerStamp();
void CalibrateTimerOverhead();
double StampDifferenceToReal(std::uint32_t difference);
// Never negative; a stop before start + overhead is taken as a wrap.
double ElapsedMilliseconds(TimerStamp start, TimerStamp stop);
// The exit handler.
void StopIntervalTimer();

}  // namespace kestran::support
