#pragma once
// Raw mode on the terminal the keys come from while the program runs: keys
// one by one and unechoed, no line editing, no flow control, Ctrl-Z and
// Ctrl-\ plain keys; Ctrl-C alone still makes the terminal send SIGINT, a
// termination request while the scan runs (the closing wait takes it as a
// key). Put back at every end, with whatever was typed but
// not read thrown away, so nothing typed during the run reaches the shell.
#include <csignal>

#include <termios.h>

namespace kestran::linux::terminal {

class TerminalMode {
 public:
  TerminalMode() = default;
  ~TerminalMode() { PutBack(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // Standard input when it is a terminal, else standard output when it is
  // one (keys typed at it still must not echo); nothing when neither is.
  void Enter(int input_fd, int output_fd);
  // Safe to call more than once, and from a crash handler.
  void PutBack();
  bool raw() const { return changed_ != 0; }

 private:
  termios saved_{};
  int fd_ = -1;
  volatile std::sig_atomic_t changed_ = 0;
};

}  // namespace kestran::linux::terminal
