#pragma once
// The screen model on a real terminal: raw mode while the program runs, and
// frames that carry only the cells that changed since the last one, in
// 16-colour SGR with the code page 437 glyphs as UTF-8. No alternate screen:
// the final screen stays on the terminal, as on DOS.
#include <csignal>
#include <cstdint>

#include <termios.h>

#include "platform/display.h"
#include "platform/output_buffer.h"

namespace kestran::platform {

struct TerminalOptions {
  int output_fd = 1;
  int input_fd = 0;
  // Puts the terminal into raw mode (tests rendering into a pipe say no).
  bool raw_mode = true;
  // The Linux console sets its cursor shape with its own sequence.
  bool linux_console = false;
};

class TerminalDisplay : public Display {
 public:
  explicit TerminalDisplay(TerminalOptions options = {});
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void Present(const Screen& screen) override;
  void Touched(const Screen& screen) override;
  void Bell() override;
  void RestoreTerminal(const Screen& screen) override;
  void End(const Screen& screen) override;

  // Bytes written so far (tests: a small change makes a small frame).
  std::uint64_t bytes_written() const { return out_.total(); }

  // Frames go out at most this often from Touched.
  static constexpr std::uint64_t kFrameIntervalNs = 33'000'000;

 private:
  enum class CursorLook { kUnknown, kUnderline, kBlock };

  void EnterRawMode();
  void PutBackMode();
  void UpdateSize();
  void DrawCells(const Screen& screen);
  void DrawCell(Cell cell);
  void MoveTo(int column, int row);
  void SetPen(std::uint8_t attribute);
  void PlaceCursor(const Screen& screen);

  TerminalOptions options_;
  OutputBuffer out_;

  // The last frame as the terminal shows it.
  Screen::Cells sent_{};
  bool have_frame_ = false;
  int width_ = kColumns;   // the part of the model the terminal can show
  int height_ = kRows;
  int pen_ = -1;           // attribute of the terminal's pen, -1 unknown
  int at_column_ = 0;      // where the terminal's cursor is, 0 unknown
  int at_row_ = 0;
  int visible_ = -1;       // cursor visibility sent, -1 unknown
  CursorLook look_ = CursorLook::kUnknown;

  std::uint64_t last_frame_ns_ = 0;
  volatile std::sig_atomic_t drawing_ = 0;

  termios saved_mode_{};
  int mode_fd_ = -1;       // the terminal whose mode was changed, or -1
  volatile std::sig_atomic_t mode_changed_ = 0;
};

// The ANSI colour number (0 to 7) of a DOS colour (0 to 7).
int AnsiColour(int dos_colour);

}  // namespace kestran::platform
