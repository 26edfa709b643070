#pragma once
// The run's journal, beside the user file: before a load's level is
// written back, the load's changes (record, name; the run's levels) reach
// the journal in one write, so after any end, a kill included, every level
// the run wrote is named there. The run's start (date, levels, the user
// file's identity) goes with its first block, its end (how, how many) with
// its last; both are made durable with the user file. --undo reads it back.
#include <cstdint>
#include <string>

#include "driver/journal_format.h"
#include "driver/run_counters.h"
#include "userfile/user_file.h"

namespace kestran::driver {

// "OVUSERS.JNL", in the case of the user file's name as it stands.
std::string JournalName();

// Opens the journal for this run (created beside the user file, with its
// permission bits, when missing), first cut to its bound, and tells of a
// previous run that ended without finishing. A journal that cannot be kept
// ends the run on the error screen, before anything changes.
void OpenJournal(userfile::UserFile& file);
// This run's start, from the run settings as they now stand: written with
// its first block.
void StartJournalRun(userfile::UserFile& file, journal::RunKind kind, std::uint64_t takes_back);
// The open journal's handle, for reading it back (-1 when none is open).
int JournalHandle();
std::uint64_t ThisRunsId();

namespace journal_detail {
// The records from this index on have not been journaled yet.
extern std::int32_t journaled_until;
// The changes of the load's batch, waiting for it.
extern journal::ChangeEntries held_changes;
void JournalTheLoad(userfile::UserFile& file, const std::uint8_t* record);
}  // namespace journal_detail

// Before the user of OldLevel just handed out (at RecordIndex) is written
// back: when its load has not been journaled yet, every user of OldLevel
// from it to the load's end goes into one block, written at once.
inline void JournalAheadOf(userfile::UserFile& file, const std::uint8_t* record) {
  if (counters.RecordIndex >= journal_detail::journaled_until) journal_detail::JournalTheLoad(file, record);
}
// A write-back held for the load's batch (at RecordIndex `record`, the
// name where it lies at the start of its record in the buffer, which is
// longer than ChangeEntries reads): its entry waits for the batch, and
// JournalTheHeldChanges writes them all in one block before the batch goes.
inline void JournalHeldChange(std::int32_t record, const std::uint8_t* counted_name) {
  journal_detail::held_changes.Add(static_cast<std::uint32_t>(record), counted_name);
}
void JournalTheHeldChanges();
// A taking-back's own block: the changes it is about to make in one load.
void JournalBegin();
void JournalChange(std::int32_t record, const std::uint8_t* counted_name);
void JournalWrite();

// A journaled change that was not made (the user had moved on), or one
// written after the record was read again: noted with the next block.
void JournalNotMade(std::int32_t record);
void JournalReadAgain(std::int32_t record, const std::uint8_t* counted_name);

// Writes what the journal still owes and makes it durable.
void MakeJournalDurable();
// The run's end, once, made durable; nothing when the run wrote no block.
void EndJournal(journal::EndHow how, std::int32_t code);
// Ends the journal as the end under way has it (the exit chain).
void EndJournalAtEveryEnd();
void ResetJournal();

}  // namespace kestran::driver
