/*
 * The SIGWINCH handler only sets a flag, which the program later takes and clears.
 */
#include "linux/terminal/terminal_resize.h"

#include <csignal>

#include <signal.h>

namespace kestran::linux::terminal {

namespace {
volatile std::sig_atomic_t resized = 0;
void OnResize(int) { resized = 1; }
}  // namespace

void WatchTerminalResize() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
}

bool TakeTerminalResize() {
  if (!resized) return false;
  // Cleared before the caller acts, so a later resize sets it again.
  resized = 0;
  return true;
}

}  // namespace kestran::linux::terminal
