#pragma once
// When a frame may go out. The screen has changed since the last frame (its
// cells or its cursor); at a frame point the last frame must also be a frame
// time old, so at most about 30 frames a second go out, and a change held
// back goes out at the first frame point after its time has come. Frame
// times are read off the coarse clock: the question comes between every two
// records, and a few milliseconds either way do not matter to the eye.
#include <cstdint>

#include "platform/clock.h"
#include "screen/screen.h"

namespace kestran::screen {

class FramePacer {
 public:
  explicit FramePacer(platform::Clock& clock) : clock_(clock) {}

  static constexpr std::uint64_t kFrameIntervalNs = 33'000'000;

  // The screen differs from the last frame sent (or none was sent yet).
  bool Changed(const Screen& screen) const {
    return !sent_any_ || screen.generation != generation_ || screen.cursor_column != column_ ||
           screen.cursor_row != row_ || screen.cursor_visible != visible_ ||
           !(screen.cursor_shape == shape_);
  }
  // At a frame point: changed, and the last frame is old enough. Reads the
  // clock only when the screen changed.
  bool Due(const Screen& screen) {
    return Changed(screen) && TimeHasCome();
  }
  // A frame time has passed since the last frame (or none was sent yet).
  bool TimeHasCome() {
    return !sent_any_ || clock_.CoarseMonotonicNanoseconds() - sent_ns_ >= kFrameIntervalNs;
  }
  // A go at the terminal was made now, without a new frame: the next one
  // waits its frame time from here.
  void Tried() { sent_ns_ = clock_.CoarseMonotonicNanoseconds(); }
  // A frame of this screen went out now.
  void Sent(const Screen& screen);
  // The next frame point finds a change whatever the screen holds (a
  // terminal that needs drawing afresh).
  void Forget() { sent_any_ = false; }

 private:
  platform::Clock& clock_;
  bool sent_any_ = false;
  std::uint64_t generation_ = 0;
  int column_ = 0;
  int row_ = 0;
  bool visible_ = false;
  CursorShape shape_;
  std::uint64_t sent_ns_ = 0;
};

}  // namespace kestran::screen
