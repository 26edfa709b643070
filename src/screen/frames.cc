#include "screen/frames.h"

namespace kestran::platform {

namespace {
BeforeWait before_wait = nullptr;
bool writing_out = false;
}  // namespace

void SetBeforeWait(BeforeWait hook) { before_wait = hook; }

void FrameBeforeWait() {
  if (before_wait != nullptr && !writing_out) {
    writing_out = true;
    before_wait();
    writing_out = false;
  }
  CatchUpScreen();
  Services& sys = Sys();
  sys.display->Present(*sys.screen);
}

void WaitMilliseconds(int milliseconds) {
  FrameBeforeWait();
  Sys().clock->Sleep(milliseconds);
}

}  // namespace kestran::platform
