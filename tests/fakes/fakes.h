#pragma once
// Fakes of the platform seam for in-process tests.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "screen/frame_pacer.h"

namespace kestran::fakes {

// A clock whose time moves only when the program sleeps or the test says so.
class FakeClock : public platform::Clock {
 public:
  FakeClock();
  platform::DateTime Now() override;
  std::uint64_t MonotonicNanoseconds() override {
    monotonic_ns += reading_cost_ns;
    return monotonic_ns;
  }
  // One time here: a reading of either kind is a reading.
  std::uint64_t CoarseMonotonicNanoseconds() override { return MonotonicNanoseconds(); }
  void Sleep(int milliseconds) override;
  void SleepUntil(std::uint64_t monotonic_ns) override;

  // Sets the wall clock (the hundredths come from the sub-second part).
  void SetDateTime(int year, int month, int day, int weekday, int hour, int minute,
                   int second, int hundredths = 0);
  void Advance(std::uint64_t nanoseconds);

  std::uint64_t monotonic_ns = 1'000'000'000;
  std::uint64_t slept_ms = 0;
  int sleeps = 0;
  int readings = 0;  // of the date and time of day
  // Nanoseconds added to the monotonic clock at every reading, to mimic the
  // cost of a reading (0: readings are free).
  std::uint64_t reading_cost_ns = 0;

 private:
  platform::DateTime date_;  // date part
  std::uint64_t day_ns_ = 0;  // time of day
};

class FakeKeyboard : public platform::Keyboard {
 public:
  bool KeyWaiting() override;
  int ReadKey() override;
  bool KeyCanCome() override { return !input_closed || !keys_.empty(); }
  // Standard input at its end: no key can come.
  bool input_closed = false;
  // A key that becomes waiting after `after_checks` calls of KeyWaiting.
  void Press(int key, int after_checks = 0);
  int checks = 0;
  int keys_read = 0;

 private:
  std::deque<std::pair<int, int>> keys_;  // key, check count at which it is waiting
};

class FakeDisplay : public platform::Display {
 public:
  void FramePoint(const screen::Screen&) override { ++points; }
  void Present(const screen::Screen&) override { ++presents; }
  void Bell() override { ++bells; }
  void RestoreTerminal(const screen::Screen&) override { ++restores; }
  int End(const screen::Screen&) override {
    ++ends;
    return end_failure;
  }
  int end_failure = 0;  // what End answers
  int ConsoleWriteResult() override { return console_failure; }
  int points = 0, presents = 0, bells = 0, restores = 0, ends = 0;
  // Every console write fails with this code (0: none does).
  int console_failure = 0;
};

// A display that keeps every frame it would send, paced by a clock as a
// terminal's frames are: a copy of the screen at the moment it went out.
class FrameRecorder : public platform::Display {
 public:
  explicit FrameRecorder(platform::Clock& clock) : clock_(clock), pacer_(clock) {}
  struct Frame {
    screen::Screen screen;
    std::uint64_t at_ns;
    bool before_wait;  // sent by Present rather than at a frame point
  };
  void FramePoint(const screen::Screen& screen) override {
    ++points;
    if (pacer_.Due(screen)) Keep(screen, false);
  }
  void Present(const screen::Screen& screen) override {
    ++presents;
    if (pacer_.Changed(screen)) Keep(screen, true);
  }
  void Bell() override { ++bells; }
  void RestoreTerminal(const screen::Screen& screen) override {
    if (pacer_.Changed(screen)) Keep(screen, true);
  }
  int End(const screen::Screen& screen) override {
    RestoreTerminal(screen);
    return 0;
  }
  int ConsoleWriteResult() override { return 0; }
  // As a terminal answers when drawing_only_for_frames is set; otherwise
  // yes, so drawing that may be put off is done at every frame point.
  bool FrameCanGo() override { return !drawing_only_for_frames || pacer_.TimeHasCome(); }

  std::vector<Frame> frames;
  int points = 0, presents = 0, bells = 0;
  bool drawing_only_for_frames = false;

 private:
  void Keep(const screen::Screen& screen, bool before_wait) {
    frames.push_back(Frame{screen, clock_.MonotonicNanoseconds(), before_wait});
    pacer_.Sent(screen);
  }
  platform::Clock& clock_;
  screen::FramePacer pacer_;
};

class FakeSpeaker : public platform::Speaker {
 public:
  void Tone(int hertz) override { tones.push_back(hertz); }
  void Off() override { ++offs; tones_at_off.push_back(tones.size()); }
  std::vector<int> tones;
  int offs = 0;
  std::vector<std::size_t> tones_at_off;
};

class FakeEnvironment : public platform::Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override;
  std::map<std::string, std::string, std::less<>> variables;
};

}  // namespace kestran::fakes
