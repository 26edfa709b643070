#pragma once
// Standard output that is not a terminal (a pipe, a file, cron): nothing is
// drawn while the program runs and no escape sequence is ever written; the
// final screen goes out once, at the end, as UTF-8 text for scripts to read.
// Standard input may still be a terminal: it is then in raw mode for the
// run, so a key press is taken whole and nothing typed reaches the shell.
#include <csignal>

#include "linux/terminal/terminal_mode.h"
#include "platform/display.h"
#include "screen/screen.h"

namespace kestran::linux::terminal {

class PlainDisplay : public platform::Display {
 public:
  // With `keys_fd` a terminal, it is put into raw mode until the end.
  explicit PlainDisplay(int output_fd = 1, int keys_fd = -1);

  void FramePoint(const screen::Screen&) override {}
  void Present(const screen::Screen&) override {}
  void Bell() override {}
  bool ShowsTheScreen() override { return false; }
  void RestoreTerminal(const screen::Screen&) override { mode_.PutBack(); }
  // The screen as text (screen_text.h). Only the first call writes.
  int End(const screen::Screen& screen) override;
  int ConsoleWriteResult() override { return 0; }

 private:
  int output_fd_;
  TerminalMode mode_;
  volatile std::sig_atomic_t ended_ = 0;
};

}  // namespace kestran::linux::terminal
