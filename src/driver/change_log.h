#pragma once
// The change log: one block appended per logged run, a dated header, a line
// per changed user, and a summary with the count and the run time.
namespace kestran::driver {

// Opens LogFileName for appending (created when missing) and writes the
// header; a log that cannot be opened ends the run with the engine's report.
void OpenChangeLog();
void WriteLogHeader();
// The line for the user in the record buffer.
void WriteChangeLine();
void WriteLogSummary();
// Writes out what the log's buffer holds, makes it durable, closes the log
// and releases its buffer.
void CloseChangeLog();

}  // namespace kestran::driver
