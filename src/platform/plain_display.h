#pragma once
// Standard output that is not a terminal (a pipe, a file, cron): nothing is
// drawn while the program runs and no escape sequence is ever written; the
// final screen goes out once, at the end, as UTF-8 text for scripts to read.
#include <csignal>

#include "platform/display.h"

namespace kestran::platform {

class PlainDisplay : public Display {
 public:
  explicit PlainDisplay(int output_fd = 1) : output_fd_(output_fd) {}

  void Present(const Screen&) override {}
  void Touched(const Screen&) override {}
  void Bell() override {}
  void RestoreTerminal(const Screen&) override {}
  // Rows 1 to 25, trailing blanks of each row and trailing empty rows left
  // out, each row ended by a line feed. Only the first call writes.
  void End(const Screen& screen) override;

 private:
  int output_fd_;
  volatile std::sig_atomic_t ended_ = 0;
};

}  // namespace kestran::platform
