#include "linux/console_speaker.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include "dosrt/termination.h"

namespace kestran::linux {

namespace {

// The PC's timer clock, which divides down to the tone.
constexpr long kTimerHz = 1'193'180;
// A tone later than this after the one before starts a new sound.
constexpr std::uint64_t kNewSoundGapNs = 50'000'000;

}  // namespace

bool ConsoleToneControl(int console_fd, long divisor) {
  return ioctl(console_fd, KIOCSOUND, divisor) == 0;
}

ConsoleSpeaker::ConsoleSpeaker(platform::Display& display, const screen::Screen& screen, platform::Clock& clock,
                               int console_fd, ToneControl control)
    : display_(display), screen_(screen), clock_(clock), fd_(console_fd), control_(control) {
  // Silencing the console's tone generator works only on a virtual console.
  tone_generator_ = fd_ >= 0 && control_(fd_, 0);
}

ConsoleSpeaker::~ConsoleSpeaker() {
  if (tone_generator_ && sounding_) control_(fd_, 0);
}

void ConsoleSpeaker::Tone(int hertz) {
  // A sound starts: the screen that it goes with goes out first.
  if (!sounding_) display_.Present(screen_);
  if (!tone_generator_) {
    if (!sounding_) {
      display_.Bell();
      sounding_ = true;
    }
    return;
  }
  long divisor = hertz > 18 ? kTimerHz / hertz : 0;  // below 19 Hz: no tone
  control_(fd_, divisor);
  // Each step is due a fixed time after the one before, so a late wake-up is
  // made up by the next steps and the sweep keeps its length.
  const std::uint64_t now = clock_.MonotonicNanoseconds();
  if (!sounding_ || now > next_step_ns_ + kNewSoundGapNs) next_step_ns_ = now;
  sounding_ = true;
  next_step_ns_ += kStepNs;
  if (next_step_ns_ > now && dosrt::PendingTermination() == 0) {
    display_.FramePoint(screen_);  // a pause is a wait: a due frame goes first
    clock_.SleepUntil(next_step_ns_);
  }
}

void ConsoleSpeaker::Off() {
  if (tone_generator_) control_(fd_, 0);
  sounding_ = false;
}

}  // namespace kestran::linux
