#pragma once
#include <cstdint>
#include <string_view>

#include "userfile/user_file.h"

namespace kestran::driver {

// Reads every record of the user file in order and changes each one whose
// level is OldLevel, writing its level back at once; then the run time, the
// log summary and the final screen. A read or write failure ends the run
// (exit code 1).
void ScanUsers();
// The run's clock started, and its progress lines.
void BeginTheScan();
// After the scan's last record: the user file made durable and closed, the
// journal's end, the run time, the log's summary and the final screen; a
// user file that cannot be made durable ends the run on the error screen.
void FinishTheScan();
// Opens the user file for reading and writing, makes the backup when asked
// and opens the journal; a file that cannot be opened ends the run on the
// error screen.
userfile::UserFile& OpenUserFileToChange();
// A change written back (of the record at `index`): counted and shown at
// once, logged once its load is settled (SettleTheLoadsChanges).
void TakeChange(const std::uint8_t* record, std::int32_t index);
// The load's write-backs held so far go to the system as one batch, and
// each is then taken as TakeChange takes a change (or noted as not made, or
// ends the run as a failed one). False when the file no longer holds the
// record of one of them: the scan has met the file's new end.
bool WriteOutTheHeldChanges(userfile::UserFile& file);
// The same, then the load's changes settled: nothing is left held.
void LetOutTheHeldChanges(userfile::UserFile& file);
// From now on, in a quick walk or one beside a file server, the walk's
// write-backs under a load's own exclusive lock are held, each load's
// going out as one batch at its end (TakeTheLoadsWriteBacks), or with a
// later load's under the same lock; a read that cannot wait for the walk
// lets them out first. Otherwise (the full screen beside a disk) each
// goes alone.
void HoldTheWalksWriteBacks(userfile::UserFile& file);
// The level of the user just handed out (at RecordIndex) held for the
// batch (HoldsTheLevel said so), its record kept for what is told of it.
void HoldTheLevel(userfile::UserFile& file, const std::uint8_t* record, std::int16_t level);
// At a load's end: its held write-backs go, or wait for the next load's
// when the lock held covers it; its changes are settled (or their look put
// off to the next load's read).
void TakeTheLoadsWriteBacks(userfile::UserFile& file);
// What a walk does with each of its held write-backs beyond the scan's
// taking of it (the taking-back counts the users it took back and names
// those left alone): told of each written or left alone, in order, with
// the record's index and the record as it now stands (null for one written
// of a load the buffer no longer holds). Such a walk keeps the name of
// each change unchanged through a read again, so none is journaled anew.
struct HeldChangeEnds {
  void (*end)(void* owner, std::int32_t index, const std::uint8_t* record, userfile::UserFile::WriteBack written) =
      nullptr;
  void* owner = nullptr;
};
// From now on, until another (or none) is named.
void TellTheHeldChangesEnds(HeldChangeEnds ends);
// A write-back that failed ends the run, once the load's changes before it
// are taken; a level it left neither old nor new is named.
[[noreturn]] void EndOnAFailedWriteBack(userfile::UserFile& file, const std::uint8_t* record);
// Nothing owed to the screen, no change pending (the program's reset).
void ResetScan();
// A transfer of the scan failed (`what`: "cannot read record 209"): the
// failure is noted, the user file closed, the log's block closed as a
// stopped run's with the failure's words, and the error screen ends the run.
[[noreturn]] void EndTheScanOnAFailure(userfile::UserFile& file, std::string_view what, std::uint8_t screen);
// The current load's changes on disk, once its write-backs are over: those
// the file still holds are logged, those it no longer holds (it was cut
// short meanwhile) no longer counted.
void SettleTheLoadsChanges(userfile::UserFile& file);
// The same, or, in a quick run without the log, the look put off to the
// next load's read (RecordFile::PutOffTheSettle): the changes are counted
// once SettleTheLoadPutOff takes them, before the next load's are told.
// The load put off before is taken first (SettleTheLoadPutOff).
void SettleOrPutOffTheLoadsChanges(userfile::UserFile& file);
void SettleTheLoadPutOff(userfile::UserFile& file);
// The same at an end that cannot look at the file again (a fatal error):
// the load's changes are taken as the load holds them.
void TakeTheLoadsChangesAsTheyStand();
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
// After the scan: the name OVUSERS.DAT still leads to the file written;
// otherwise standard error and the log say so, and the run's exit code is 1.
void TellIfTheUserFileWasReplaced(const userfile::UserFile& file);
// After the scan: when the file shrank, the users counted as checked are
// those it still holds, and standard error says so.
void CountOnlyTheUsersLeft(const userfile::UserFile& file);

}  // namespace kestran::driver
