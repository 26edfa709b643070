#pragma once
#include <cstdint>

namespace kestran::driver {

// Reads every record of the user file in order and changes each one whose
// level is OldLevel, writing it back at once; then the run time, the log
// summary and the final screen. A read or write failure ends the run (exit code 1).
void ScanUsers();
// Makes the changes written so far durable, closes the user file and
// releases its buffer; the status of making them durable (0 success).
std::int32_t CloseUserFile();

}  // namespace kestran::driver
