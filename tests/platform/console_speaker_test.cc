#include "platform/console_speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace kestran::platform {
namespace {

// Without the console's tone generator (a pipe here) a sound is one bell.
TEST(ConsoleSpeakerTest, ElsewhereEachSoundRingsTheBellOnce) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fakes::FakeDisplay display;
  Screen screen;
  ConsoleSpeaker speaker(display, screen, fds[1]);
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

}  // namespace
}  // namespace kestran::platform
