#pragma once
// The speaker. On a Linux virtual console the console's tone generator plays
// each tone, paced so that the error alarm's sweep of 21,132 steps lasts
// about a second; anywhere else the first tone of a sound rings the terminal
// bell once and no tone costs any time.
#include <cstdint>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/speaker.h"
#include "screen/screen.h"

namespace kestran::linux {

// Sets the console's tone generator to a divisor of the PC's timer clock (0
// silences it); false where the console has none.
using ToneControl = bool (*)(int console_fd, long divisor);
bool ConsoleToneControl(int console_fd, long divisor);

class ConsoleSpeaker : public platform::Speaker {
 public:
  ConsoleSpeaker(platform::Display& display, const screen::Screen& screen, platform::Clock& clock, int console_fd = 1,
                 ToneControl control = ConsoleToneControl);
  ~ConsoleSpeaker() override;
  ConsoleSpeaker(const ConsoleSpeaker&) = delete;
  ConsoleSpeaker& operator=(const ConsoleSpeaker&) = delete;

  void Tone(int hertz) override;
  void Off() override;

  bool has_tone_generator() const { return tone_generator_; }

  // The pause each tone of a sweep is given on the console.
  static constexpr std::uint64_t kStepNs = 1'000'000'000ull / 21'132;

 private:
  platform::Display& display_;
  const screen::Screen& screen_;
  platform::Clock& clock_;
  int fd_;
  ToneControl control_;
  bool tone_generator_ = false;
  bool sounding_ = false;
  std::uint64_t next_step_ns_ = 0;
};

}  // namespace kestran::linux
