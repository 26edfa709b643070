#pragma once
// A termination request (SIGTERM, SIGHUP, SIGINT) is answered only between
// two records and after waits, never inside a transfer.
#include <string>

#include "dosrt/termination.h"

namespace kestran::driver {

// The user file closed and the program ended with 128 + the signal's number
// (the exit chain writes out the change log).
[[noreturn]] void EndOnTermination(int signal_number);

// When a request is pending, the end above. Inline: the scan asks between
// every two records.
inline void EndIfTerminationRequested() {
  if (const int signal_number = dosrt::PendingTermination()) EndOnTermination(signal_number);
}
// Notes for the standard-error line that the request ended the run, and how
// far the scan had come.
void NoteStop(int signal_number);
// "after 120431 of 300000 users, 12040 changed"
std::string HowFarTheScanCame();

}  // namespace kestran::driver
