#pragma once
// Termination requests (SIGTERM, SIGHUP, SIGINT sent from outside) are never
// acted on inside a record transfer: a handler only notes the signal, and the
// program looks at the note between two records and during waits.
#include <atomic>

namespace kestran::dosrt {

namespace detail {
extern std::atomic<int> pending_termination;
}

// The signal number of a pending termination request, or 0. Inline: the
// scan asks between every two records.
inline int PendingTermination() { return detail::pending_termination.load(std::memory_order_relaxed); }
// Notes a request (the signal handler; tests).
void RequestTermination(int signal_number);
// Ctrl-C typed at the terminal: SIGINT, sent by the terminal itself. During
// the run it is a request like any other; during the closing wait, once the
// scan is complete, it is a key.
void RequestTerminationFromKeyboard();
bool TerminationFromKeyboard();
void ClearTermination();

// The request's name for people: "SIGTERM", "SIGHUP", "SIGINT", "Ctrl-C".
const char* TerminationName(int signal_number);

}  // namespace kestran::dosrt
