#pragma once
// Signals as the program meets them: crash signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) become fatal run-time errors handled on their own stack; termination
// requests (SIGTERM, SIGHUP, SIGINT) are only noted (termination.h).

namespace kestran::platform {

// Installs both kinds of handler; the program entry calls it first.
void InstallSignalHandlers();

}  // namespace kestran::platform
