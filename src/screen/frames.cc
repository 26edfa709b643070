/*
 * Sends the screen out ahead of a wait, put-off drawing first, without asking whether a frame is
 * due.
 */
#include "screen/frames.h"

namespace kestran::platform {

void FrameBeforeWait() {
  CatchUpScreen();
  Services& sys = Sys();
  sys.display->Present(*sys.screen);
}

void WaitMilliseconds(int milliseconds) {
  FrameBeforeWait();
  Sys().clock->Sleep(milliseconds);
}

}  // namespace kestran::platform
