#include "linux/console_speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace kestran::linux {
namespace {

// Without the console's tone generator (a pipe here) a sound is one bell.
TEST(ConsoleSpeakerTest, ElsewhereEachSoundRingsTheBellOnce) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fakes::FakeDisplay display;
  screen::Screen screen;
  fakes::FakeClock clock;
  ConsoleSpeaker speaker(display, screen, clock, fds[1]);
  EXPECT_FALSE(speaker.has_tone_generator());

  for (int hz = 1760; hz <= 3520; ++hz) speaker.Tone(hz);
  EXPECT_EQ(display.bells, 1);
  EXPECT_EQ(display.presents, 1);  // the screen is up before the bell
  speaker.Off();
  speaker.Off();
  EXPECT_EQ(display.bells, 1);

  speaker.Tone(440);
  speaker.Tone(880);
  EXPECT_EQ(display.bells, 2);
  close(fds[0]);
  close(fds[1]);
}

// A console with a tone generator, recording what it was set to and how many
// frames the display had sent by then.
struct ToneLog {
  fakes::FakeDisplay* display = nullptr;
  std::vector<long> divisors;
  std::vector<int> presents_then;
};
ToneLog tone_log;

bool RecordTone(int, long divisor) {
  tone_log.divisors.push_back(divisor);
  tone_log.presents_then.push_back(tone_log.display->presents);
  return true;
}

TEST(ConsoleSpeakerTest, OnTheConsoleTheScreenIsUpBeforeTheSweep) {
  fakes::FakeDisplay display;
  tone_log = ToneLog{&display, {}, {}};
  screen::Screen screen;
  fakes::FakeClock clock;
  ConsoleSpeaker speaker(display, screen, clock, 7, RecordTone);
  ASSERT_TRUE(speaker.has_tone_generator());
  ASSERT_EQ(tone_log.divisors, std::vector<long>{0});  // the probe silences it

  const std::uint64_t start = clock.monotonic_ns;
  for (int hz = 1760; hz < 1860; ++hz) speaker.Tone(hz);
  const std::uint64_t took = clock.monotonic_ns - start;
  speaker.Off();
  ASSERT_EQ(tone_log.divisors.size(), 102u);
  EXPECT_EQ(tone_log.divisors[1], 1193180 / 1760);
  EXPECT_EQ(tone_log.divisors[100], 1193180 / 1859);
  EXPECT_EQ(tone_log.divisors.back(), 0);
  EXPECT_EQ(tone_log.presents_then[1], 1);  // the frame went out before the first tone
  EXPECT_EQ(display.presents, 1);           // and only then
  EXPECT_EQ(display.bells, 0);
  // Each step is given its share of the sweep's second, on the platform's clock.
  EXPECT_GE(took, 99 * ConsoleSpeaker::kStepNs);
  EXPECT_LE(took, 100 * ConsoleSpeaker::kStepNs);
  EXPECT_GE(clock.sleeps, 99);
  EXPECT_GE(display.points, clock.sleeps) << "each pause is a frame point";

  speaker.Tone(440);  // a new sound brings the screen up to date again
  EXPECT_EQ(display.presents, 2);
}

}  // namespace
}  // namespace kestran::linux
