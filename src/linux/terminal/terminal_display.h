#pragma once
// The screen model on a real terminal: raw mode while the program runs, and
// frames that carry only the cells that changed since the last one, in
// 16-colour SGR with the code page 437 glyphs as UTF-8. No alternate screen:
// the final screen stays on the terminal, as on DOS.
//
// A frame is never waited on: what a slow terminal cannot take at once is
// written at later frame points, and no new frame is made until it is out,
// so the terminal always ends up with whole frames.
//
// A terminal of 24 rows gets the screen's rows 1 to 24: the last row holds
// only the progress window's lower edge. A smaller one is not drawn on: one
// line on standard error says so and the final screen comes as text at the
// end. One made too small during the run is first put back to its own
// colours and cleared, so neither the line nor the text meets old cells;
// one made large enough again is drawn whole from then on, to the end.
#include <algorithm>
#include <csignal>
#include <cstdint>

#include "linux/terminal/output_buffer.h"
#include "linux/terminal/terminal_mode.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "screen/frame_pacer.h"

namespace kestran::linux::terminal {

struct TerminalOptions {
  int output_fd = 1;
  int input_fd = 0;
  // Where the line about a terminal that is too small goes.
  int notice_fd = 2;
  // Puts the terminal into raw mode (tests rendering into a pipe say no).
  bool raw_mode = true;
  // The Linux console sets its cursor shape with its own sequence.
  bool linux_console = false;
  // NO_COLOR: no colour is sent; a bright foreground is bold, a background
  // other than black is reverse video, blink stays blink.
  bool no_color = false;
};

class TerminalDisplay : public platform::Display {
 public:
  explicit TerminalDisplay(platform::Clock& clock, TerminalOptions options = {});
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void FramePoint(const screen::Screen& screen) override;
  bool FrameCanGo() override;
  bool ShowsTheScreen() override { return !too_small_; }
  void Present(const screen::Screen& screen) override;
  void Bell() override;
  void RestoreTerminal(const screen::Screen& screen) override;
  int End(const screen::Screen& screen) override;
  int ConsoleWriteResult() override { return 0; }

  // Bytes made so far (tests: a small change makes a small frame).
  std::uint64_t bytes_written() const { return out_.total(); }
  // Part of a frame is still on its way to a terminal slow to take it.
  bool sending() const { return out_.pending(); }
  // The terminal is too small to be drawn on.
  bool too_small() const { return too_small_; }

  static constexpr std::uint64_t kFrameIntervalNs = screen::FramePacer::kFrameIntervalNs;
  // The smallest terminal drawn on: the screen's last row is left out.
  static constexpr int kFewestColumns = screen::kColumns;
  static constexpr int kFewestRows = screen::kRows - 1;

 private:
  enum class CursorLook { kUnknown, kUnderline, kBlock };

  // Reads the terminal's size; false when it is too small to draw on.
  bool UpdateSize();
  void SayTooSmall(int columns, int rows);
  // Takes back what the terminal shows: its own colours and cursor, cleared.
  void ClearFrame();
  // The terminal's own colours, a cursor that shows, its start-up shape.
  void AddPlainLook();
  // The rows of the screen the terminal shows.
  int ShownRows() const { return std::min(rows_, screen::kRows); }
  void SendFrame(const screen::Screen& screen);
  void DrawCells(const screen::Screen& screen);
  void DrawCell(screen::Cell cell);
  void MoveTo(int column, int row);
  void SetPen(std::uint8_t attribute);
  void SetPlainPen(std::uint8_t attribute);
  void PlaceCursor(const screen::Screen& screen);
  void PlaceEndCursor(const screen::Screen& screen);

  TerminalOptions options_;
  screen::FramePacer pacer_;
  OutputBuffer out_;
  TerminalMode mode_;

  // The last frame as the terminal shows it.
  screen::Screen::Cells sent_{};
  bool have_frame_ = false;
  int rows_ = screen::kRows;       // the terminal's own size, when known
  int columns_ = screen::kColumns;
  bool resized_ = false;   // the terminal said its size changed
  bool too_soon_ = false;  // FrameCanGo's answer for the frame point that follows it
  bool too_small_ = false;
  bool drew_ = false;      // anything at all was written to the terminal
  bool shown_ = false;     // the terminal shows a frame (and its colours and cursor)
  bool below_ = false;     // the cursor went below the screen at the end
  bool restored_ = false;  // put back, and nothing drawn since
  int pen_ = -1;           // attribute of the terminal's pen, -1 unknown
  int at_column_ = 0;      // where the terminal's cursor is, 0 unknown
  int at_row_ = 0;
  int visible_ = -1;       // cursor visibility sent, -1 unknown
  CursorLook look_ = CursorLook::kUnknown;

  volatile std::sig_atomic_t drawing_ = 0;
  volatile std::sig_atomic_t text_written_ = 0;
};

// The ANSI colour number (0 to 7) of a DOS colour (0 to 7).
int AnsiColour(int dos_colour);

}  // namespace kestran::linux::terminal
