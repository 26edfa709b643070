/*
 * Before a wait the hook runs first, then owed drawing, so the frame presented includes both.
 */
#include "screen/frames.h"

namespace kestran::screen {

namespace {
BeforeWait before_wait = nullptr;
bool writing_out = false;
}  // namespace

void SetBeforeWait(BeforeWait hook) { before_wait = hook; }

void FrameBeforeWait() {
  // A wait inside the hook skips this block but still presents the screen.
  if (before_wait != nullptr && !writing_out) {
    writing_out = true;
    before_wait();
    writing_out = false;
  }
  CatchUpScreen();
  platform::Services& sys = platform::Sys();
  sys.display->Present(*sys.screen);
}

void WaitMilliseconds(int milliseconds) {
  FrameBeforeWait();
  platform::Sys().clock->Sleep(milliseconds);
}

}  // namespace kestran::screen
