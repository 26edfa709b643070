#pragma once
#include <cstdint>

namespace kestran::driver {

// Reads every record of the user file in order and hands each one whose
// level is OldLevel to ChangeUser; then the run time, the log summary and
// the final screen. A read or write failure ends the run (exit code 1).
void ScanUsers();
// The record, where it lies in the user file's buffer, gets NewLevel, is
// written back in place at once, counted, logged and shown.
void ChangeUser(std::uint8_t* record);
// Makes the changes written so far durable, closes the user file and
// releases its buffer; the status of making them durable (0 success).
std::int32_t CloseUserFile();

}  // namespace kestran::driver
