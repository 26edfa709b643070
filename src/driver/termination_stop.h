#pragma once
// A termination request (SIGTERM, SIGHUP, SIGINT) is answered only between
// two records and after waits, never inside a transfer.
namespace kestran::driver {

// When a request is pending: the user file closed and the program ended with
// 128 + the signal's number (the exit chain writes out the change log).
void EndIfTerminationRequested();
// Notes for the standard-error line that the request ended the run, and how
// far the scan had come.
void NoteStop(int signal_number);

}  // namespace kestran::driver
