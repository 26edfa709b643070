#pragma once
// Once the scan has the user file open, every end of the program (the error
// screens, fatal run-time errors, termination requests, crashes as far as
// the crash path goes) writes out the change log's buffered lines, so the
// log names every change that reached the user file and none that did not.
namespace kestran::driver {

// Hooks the exit handler that writes out an open change log, and has its
// lines written out before every wait; the scan calls it once the user file
// is open.
void WriteOutChangeLogAtEveryEnd();
// The log is never far behind the user file: its lines reach the file at
// least every half second. Cheap enough to ask once per load.
void KeepChangeLogCurrent();
// Writes out and closes the change log when it is still open.
void WriteOutChangeLog();

}  // namespace kestran::driver
