#pragma once
namespace kestran::driver {

// Reads every record of the user file in order and hands each one whose
// level is OldLevel to ChangeUser; then the run time, the log summary and
// the final screen. A read or write failure ends the run (exit code 1).
void ScanUsers();
// The record in the buffer gets NewLevel, is written back in place at once,
// counted, logged and shown.
void ChangeUser();
// Closes the user file and releases its buffer.
void CloseUserFile();

}  // namespace kestran::driver
