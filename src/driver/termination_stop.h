#pragma once
// A termination request (SIGTERM, SIGHUP, SIGINT) is answered only between
// two records and after waits, never inside a transfer.
namespace kestran::driver {

// When a request is pending: the user file closed, the change log's buffered
// lines written out, and the program ended with 128 + the signal's number.
void EndIfTerminationRequested();

}  // namespace kestran::driver
