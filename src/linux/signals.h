#pragma once
// Signals as the program meets them.
//
// Crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) are fatal run-time errors,
// handled on their own stack: SIGFPE is 200, the others 216. The handler sets
// ExitStatus and ErrorAt (the faulting instruction's place), silences the
// speaker, runs the exit chain as far as it can (the console's handler restores the terminal, the
// error trap writes MORVETIX.ERR), sends the last frame (Display::End) and
// ends the process with the chain's exit code. A second crash meanwhile, or a
// chain that has not finished within 5 seconds, ends the process at once with
// the crash's code.
//
// Termination requests (SIGTERM, SIGHUP, SIGINT sent from outside; in raw mode
// Ctrl-C is a key, not a signal) are only noted (termination.h). Their
// handlers are installed without SA_RESTART, so a sleep or a blocking read
// returns early and the program can look at the note. The contract for the
// program: it looks at PendingTermination() between two records and during
// waits, never inside a record transfer; when it is set, it writes out the
// change log's buffer and ends through the exit chain (Halt) with exit code
// 128 + the signal's number. A termination signal that is ignored when the
// program starts (nohup) keeps being ignored.
//
// SIGPIPE is ignored: a write to a closed pipe fails with an I/O error that
// the writer reports, instead of killing the process.

namespace kestran::linux {

// Installs both kinds of handler; the program entry calls it first, once the
// services are installed.
void InstallSignalHandlers();

}  // namespace kestran::linux
