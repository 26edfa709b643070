#pragma once
// Where the screen model goes: a terminal, plain text at the end, or a test.
#include "platform/screen.h"

namespace kestran::platform {

class Display {
 public:
  virtual ~Display() = default;
  // Sends a frame now: before every wait, before the bell.
  virtual void Present(const Screen& screen) = 0;
  // Called after the model changed; sends a frame only when the last one is
  // old enough (about 30 a second), so the output stays bounded.
  virtual void Touched(const Screen& screen) = 0;
  // The bell of byte 7 on the console (after a Present).
  virtual void Bell() = 0;
  // Puts back the terminal mode, cursor and colours (the console
  // replacement's exit handler; also on a crash). May run more than once.
  virtual void RestoreTerminal(const Screen& screen) = 0;
  // The very end of the program: the last frame (a terminal) or the final
  // screen as plain text (anything else).
  virtual void End(const Screen& screen) = 0;
};

}  // namespace kestran::platform
