/*
 * Checks an interval timer that turns a monotonic nanosecond clock into 32-bit stamps, finds the
 * cost of reading it, and converts the distance between two stamps to milliseconds. Tests move a
 * fake clock by hand, or use one that charges a set time for a reading. StartIntervalTimer both
 * calibrates the overhead and hooks into the exit chain, so the fixture resets the runtime and the
 * overhead before each test. Stamps wrap modulo 2 to the 32nd, a little under one hour, and many
 * of the cases sit at that edge.
 */
#include "support/interval_timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dosrt/runtime.h"
#include "fakes/costly_clock.h"
#include "fakes/test_services.h"

namespace kestran::support {
namespace {

// Rounding gives the same double as a literal with four decimals, so the table can be compared
// with EXPECT_EQ.
double FourDecimals(double value) { return std::round(value * 1e4) / 1e4; }

class IntervalTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dosrt::ResetRuntime();
    timer.TimerOverhead = 32767;
  }
  void UseCostlyClock() { platform_.services.clock = &costly_; }

  fakes::TestServices platform_;
  fakes::CostlyClock costly_;
};

TEST_F(IntervalTimerTest, StampIsTheMonotonicClockInTimerPeriodsModulo2To32) {
  struct Case {
    std::uint64_t ns;
    TimerStamp stamp;
  };
  // One hour is 4,295,454,001 whole periods; less 4,294,967,296 that leaves 486,705. The last two
  // times are 2 to the 63rd and the largest 64-bit value, where signed or plain 64-bit arithmetic
  // would go wrong.
  const Case cases[] = {
      {0, 0},
      {837, 0},                              // less than one period
      {839, 1},
      {1'000'000'000, 1'193'181},            // 1193181.667 periods: whole ones only
      {1'000'000'000'000, 1'193'181'667},
      {3'600'000'000'000, 486'705},          // one hour is past the wrap
      {9'223'372'036'854'775'808u, 510'997'518},
      {18'446'744'073'709'551'615u, 1'021'995'037},
  };
  for (const Case& c : cases) {
    platform_.clock.monotonic_ns = c.ns;
    EXPECT_EQ(ReadTimerStamp(), c.stamp) << c.ns;
  }
}

TEST_F(IntervalTimerTest, CalibrationFindsTheCheapestOfAThousandPairs) {
  UseCostlyClock();
  costly_.cost = [](int) { return 1'000'000; };  // 1193.18 periods a reading
  CalibrateTimerOverhead();
  EXPECT_EQ(costly_.readings, 2000);
  // Whole stamps 1193.18 periods apart differ by 1193 or 1194, and the smallest difference is
  // kept.
  EXPECT_EQ(timer.TimerOverhead, 1193);

  costly_.readings = 0;
  // A single free reading among the 2000 brings the result to 0, which an average would not do.
  costly_.cost = [](int reading) { return reading == 1500 ? 0 : 1'000'000; };  // one cheap pair
  CalibrateTimerOverhead();
  EXPECT_EQ(timer.TimerOverhead, 0);
}

TEST_F(IntervalTimerTest, CalibrationKeeps32767WhenEveryPairTakesLonger) {
  UseCostlyClock();
  costly_.cost = [](int) { return 30'000'000; };  // 35795 periods
  CalibrateTimerOverhead();
  EXPECT_EQ(timer.TimerOverhead, 32767);
}

TEST_F(IntervalTimerTest, CalibrationOnFreeReadingsGivesNoOverhead) {
  timer.TimerOverhead = 12;
  CalibrateTimerOverhead();
  EXPECT_EQ(timer.TimerOverhead, 0);
}

TEST_F(IntervalTimerTest, ElapsedMillisecondsAtItsEdges) {
  struct Case {
    std::int32_t overhead;
    TimerStamp start, stop;
    double milliseconds;  // to four decimals
  };
  // The overhead is taken off in unsigned 32-bit arithmetic. From 0xFFFF0000 to 0x00010000 is
  // 131,072 periods, or 109.8508 ms. Equal stamps with an overhead of 5 give 4,294,967,291
  // periods, almost an hour.
  const Case cases[] = {
      {7, 100, 100 + 1'193'182 + 7, 1000.0003},       // one second's worth
      {7, 100, 100 + 65'536 + 7, 54.9254},            // one tick
      {0, 0xFFFF0000u, 0x00010000u, 109.8508},        // across the wrap
      {3, 0xFFFFFFFFu, 0x00000003u, 0.0008},
      {0, 42, 42, 0.0},
      // Less than the overhead apart: taken as a wrap, not as 0.
      {5, 1000, 1000, 3599592.0904},
      {5, 1000, 1004, 3599592.0938},
  };
  for (const Case& c : cases) {
    timer.TimerOverhead = c.overhead;
    EXPECT_EQ(FourDecimals(ElapsedMilliseconds(c.start, c.stop)), c.milliseconds)
        << c.start << " to " << c.stop;
  }
}

// The stamps lie around zero, the sign bit and the wrap. The upper limit is 4,294,967,295 periods
// expressed in milliseconds.
TEST_F(IntervalTimerTest, ElapsedMillisecondsIsNeverNegative) {
  for (std::int32_t overhead : {0, 1, 1193, 32767}) {
    timer.TimerOverhead = overhead;
    for (TimerStamp start : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      for (TimerStamp stop : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        double ms = ElapsedMilliseconds(start, stop);
        EXPECT_GE(ms, 0.0);
        EXPECT_LE(ms, 3599592.094);
      }
    }
  }
}

TEST_F(IntervalTimerTest, StampDifferenceIsTheUnsignedValue) {
  EXPECT_EQ(StampDifferenceToReal(0), 0.0);
  EXPECT_EQ(StampDifferenceToReal(0x7FFFFFFFu), 2147483647.0);
  EXPECT_EQ(StampDifferenceToReal(0x80000000u), 2147483648.0);
  EXPECT_EQ(StampDifferenceToReal(0xFFFFFFFFu), 4294967295.0);
}

TEST_F(IntervalTimerTest, LongerThanTheWrapIsMeasuredModuloIt) {
  StartIntervalTimer();
  TimerStamp start = ReadTimerStamp();
  platform_.clock.Advance(3'600'000'000'000);  // an hour: 0.41 s past the wrap
  TimerStamp stop = ReadTimerStamp();
  // The 486,705 periods left after the wrap make 407.905 ms. The tolerance covers the part periods
  // cut off each stamp, under 0.001 ms apiece.
  EXPECT_NEAR(ElapsedMilliseconds(start, stop), 407.905, 0.002);
}

TEST_F(IntervalTimerTest, MeasuresAScanOnTheFakeClock) {
  StartIntervalTimer();
  EXPECT_EQ(timer.TimerOverhead, 0);
  TimerStamp start = ReadTimerStamp();
  platform_.clock.Sleep(83'250);
  TimerStamp stop = ReadTimerStamp();
  EXPECT_NEAR(ElapsedMilliseconds(start, stop), 83'250.0, 0.001);
}

// Exit handlers take no arguments, so they leave their order in this shared log, which a test
// clears before use.
std::vector<std::string> chain_log;
void EarlierHandler() { chain_log.push_back("earlier"); }
void RecordingStop() {
  chain_log.push_back("timer");
  // Without this call the displaced handler would not return to ExitProc and the chain would stop
  // here.
  StopIntervalTimer();
}

TEST_F(IntervalTimerTest, HooksFirstIntoTheExitChainAndHandsOn) {
  dosrt::runtime.ExitProc = EarlierHandler;
  StartIntervalTimer();
  EXPECT_EQ(dosrt::runtime.ExitProc, &StopIntervalTimer);
  // Called directly, the handler only puts the displaced one back into ExitProc, where the exit
  // chain would find it next.
  StopIntervalTimer();
  EXPECT_EQ(dosrt::runtime.ExitProc, &EarlierHandler);
}

TEST_F(IntervalTimerTest, RunsBeforeTheHandlerItDisplaced) {
  chain_log.clear();
  dosrt::runtime.ExitProc = EarlierHandler;
  StartIntervalTimer();
  // Watch the timer's handler run: stand in for it, then let it hand on.
  ASSERT_EQ(dosrt::runtime.ExitProc, &StopIntervalTimer);
  dosrt::runtime.ExitProc = RecordingStop;
  EXPECT_EQ(dosrt::RunExitChain(), 0);
  EXPECT_EQ(chain_log, (std::vector<std::string>{"timer", "earlier"}));
  EXPECT_EQ(dosrt::runtime.ExitProc, nullptr);
}

}  // namespace
}  // namespace kestran::support
