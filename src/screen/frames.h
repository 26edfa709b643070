#pragma once
// The program's side of the frame rule: it says where the screen is whole,
// and lets the screen go out before it waits.
#include "platform/services.h"
#include "screen/screen.h"
#include "screen/screen_catch_up.h"

namespace kestran::screen {

// The screen is whole here: a frame that is due goes out. Cheap enough for
// every record of a scan.
inline void FramePoint() {
  platform::Services& sys = platform::Sys();
  if (ScreenBehind() && sys.display->FrameCanGo()) CatchUpScreen();
  sys.display->FramePoint(*sys.screen);
}

// A wait follows: the screen as it stands goes out now, and what the program
// keeps buffered for a file (the change log's lines) reaches it.
void FrameBeforeWait();

// What the program has written out before every wait; none by default. It
// must not wait itself, and a wait inside it does not call it again.
using BeforeWait = void (*)();
void SetBeforeWait(BeforeWait before_wait);

// A wait of so many milliseconds, with the screen sent first.
void WaitMilliseconds(int milliseconds);

}  // namespace kestran::screen
