#pragma once
#include <cstdint>

#include "userfile/user_file.h"

namespace kestran::driver {

// Reads every record of the user file in order and changes each one whose
// level is OldLevel, writing its level back at once; then the run time, the
// log summary and the final screen. A read or write failure ends the run
// (exit code 1).
void ScanUsers();
// The run's clock started, and the panel and what is owed to the screen
// emptied.
void BeginTheScan();
// After the scan's last record: the user file made durable and closed, the
// journal's end, the run time, the log's summary and the final screen; a
// user file that cannot be made durable ends the run on the error screen.
void FinishTheScan();
// Opens the user file for reading and writing, and makes the backup when
// asked; a file that cannot be opened ends the run on the error screen.
userfile::UserFile& OpenUserFileToChange();
// A change written back (or one whose write-back failed, which ends the
// run): counted, shown on the panel and logged.
void TakeChange(userfile::UserFile& file, const std::uint8_t* record, userfile::UserFile::WriteBack written);
// Makes the changes written so far durable, closes the user file and
// releases its buffer; the status of making them durable (0 success). A
// failure is kept in UserFileSync.
std::int32_t CloseUserFile();
// Makes the changes in the open user file durable; a failure is kept in
// UserFileSync.
void MakeUserFileDurable();
// Standard error says that the user file's changes may not all be on disk,
// when that is so and it has not said it yet.
void TellOfChangesNotDurable();
// The read that found no record met the end of a file that another program
// shortened during the run: the scan ends there, as at any end.
bool ScanMetTheShrunkFilesEnd(const userfile::UserFile& file);
// After the scan: when the file shrank, the users counted as checked are
// those it still holds, and standard error says so.
void CountOnlyTheUsersLeft(const userfile::UserFile& file);

}  // namespace kestran::driver
