#pragma once
// The change log: one block appended per logged run, a dated header, a line
// per changed user, and a summary with the count and the run time.
#include <string_view>

namespace kestran::driver {

// Opens LogFileName for appending (created when missing) and writes the
// header; a log that cannot be opened ends the run with the engine's report.
void OpenChangeLog();
void WriteLogHeader();
// The line for the changed user of this name.
void WriteChangeLine(std::string_view name);
// A line of the block's own, in the log's buffer.
void WriteLogLine(std::string_view line);
void WriteLogSummary();
// The summary of a run stopped by a termination request, or ended by the
// fatal run-time error `run_time_error`, after a line that says how far the
// scan came (and why, for an error).
void WriteStoppedSummary(int run_time_error = 0);
// The same, the stop line saying why in words ("OVUSERS.DAT: cannot write
// record 7: Input/output error"); none when empty.
void WriteStoppedSummaryFor(std::string_view why);
// When the user file's changes could not be made durable, a line that says
// the changes above may not all have reached the disk, and why; once.
void WriteNotDurableLine();
// Writes out what the log's buffer holds, makes it durable, closes the log
// and releases its buffer; lines that never reached the file are noted for
// the standard-error line.
void CloseChangeLog();

}  // namespace kestran::driver
