#pragma once
// Where the screen model goes: a terminal, plain text at the end, or a test.
// Frames go out only where the screen is whole: at frame points (between two
// records, after a whole start-up or closing step) and before every wait, the
// bell and the end; never from inside a toolkit call or a screen step.
namespace kestran::screen {
// The screen model (screen/screen.h), of which a display shows frames.
class Screen;
}  // namespace kestran::screen

namespace kestran::platform {

class Display {
 public:
  virtual ~Display() = default;
  // The screen is whole: a frame goes out when it changed and the last one
  // is old enough (about 30 a second). Costs next to nothing when no frame
  // is due, so it may be called between any two records.
  virtual void FramePoint(const screen::Screen& screen) = 0;
  // A frame point now would send a frame if the screen had changed: drawing
  // put off until a frame can show it is done only then. A display that
  // cannot tell says yes, and the drawing is done at every frame point.
  virtual bool FrameCanGo() { return true; }
  // Someone sees the screen while the program runs. Plain text at the end
  // and a terminal too small to draw on show nothing until then: what the
  // screen would tell meanwhile (a wait, how far the scan is) goes to
  // standard error instead.
  virtual bool ShowsTheScreen() { return true; }
  // The screen is whole and a wait or the bell follows: what changed goes
  // out now.
  virtual void Present(const screen::Screen& screen) = 0;
  // The bell of byte 7 on the console (after a Present).
  virtual void Bell() = 0;
  // Puts back the terminal mode, cursor and colours (the console
  // replacement's exit handler; also on a crash). May run more than once.
  virtual void RestoreTerminal(const screen::Screen& screen) = 0;
  // The very end of the program: the last frame (a terminal) or the final
  // screen as plain text (anything else). The errno of a write to standard
  // output that failed, 0 when all went.
  virtual int End(const screen::Screen& screen) = 0;
  // What console text written to this display meets: 0 while it takes
  // text, otherwise the result code that ends the program as a run-time
  // error before anything is written. Text goes into the screen model, so a
  // terminal or plain output always takes it.
  virtual int ConsoleWriteResult() = 0;
};

}  // namespace kestran::platform
