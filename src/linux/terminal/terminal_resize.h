#pragma once
// A note that the terminal's size changed (SIGWINCH), read at frame points
// without a system call.

namespace kestran::linux::terminal {

// Installs the note's handler (with SA_RESTART: a resize interrupts nothing
// the program is doing).
void WatchTerminalResize();
// True once after each change of size.
bool TakeTerminalResize();

}  // namespace kestran::linux::terminal
