/*
 * Keeps the run's journal as a series of blocks, each naming changes before they are made.
 * OpenJournal comes first, then StartJournalRun, which fixes the run's identity; after that a
 * block is built by JournalBegin, filled by JournalChange or copied entries, and sent out by
 * JournalWrite. Notes about changes not made or records read again wait in the shared state until
 * the next block begins. EndJournal writes the closing block, and an exit handler does so for a
 * run that ends some other way.
 */
#include "driver/journal.h"

#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/journal_bound.h"
#include "driver/run_settings.h"
#include "driver/scan_loop.h"
#include "driver/user_file_names.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "support/interval_timer.h"

namespace kestran::driver {

namespace journal_detail {
// The index just past the last record covered by JournalTheLoad; 0 when no load has been
// journaled.
std::int32_t journaled_until = 0;
// Entries already encoded, waiting for JournalTheHeldChanges to put them in a block.
journal::ChangeEntries held_changes;
}  // namespace journal_detail

namespace {

using journal_detail::held_changes;
using journal_detail::journaled_until;

platform::FileSystem& Files() { return *platform::Sys().files; }

constexpr std::uint8_t kReadWriteAppending = 2 | platform::kOpenAppending;

// The journal of this run: its handle, the run's identity in it, the
// block under way, and what waits for the next block.
struct Journal {
  int handle = -1;
  std::string name;
  std::uint64_t run = 0;
  // Number of the next block, counted from 0 and raised only after a complete write.
  std::uint32_t sequence = 0;
  journal::RunStart start;
  bool started = false;  // the start is in a block written
  // Set before the closing block is written, so a second call to end the journal does nothing.
  bool ended = false;
  journal::BlockWriter block;
  std::vector<std::uint8_t> owed;  // notes for the next block
  dosrt::ExitHandler next_handler = nullptr;
};
Journal state;

// A journal that cannot be kept ends the run before the change it would
// have named.
[[noreturn]] void Fail(std::string_view what, const platform::FileResult& failure) {
  NoteFileFailure(state.name, what, failure.code(), failure);
  ShowErrorScreen(kErrorJournal);
}

platform::FileResult OpenOrCreate(const std::string& name, int like, int& handle) {
  platform::FileResult opened = Files().Open(name, kReadWriteAppending, handle);
  // Only a missing file leads to creation; success and other failures go back to the caller at
  // once.
  if (opened != platform::dos::kFileNotFound) return opened;
  if (platform::FileResult created = Files().CreateNew(name, like, handle); !created.ok()) return created;
  // The new file is closed and opened again so that its handle has the same read, write and append
  // mode as that of an existing journal.
  Files().Close(handle);
  return Files().Open(name, kReadWriteAppending, handle);
}

std::uint64_t NewRunId() {
  const platform::DateTime now = platform::Sys().clock->Now();
  const std::uint64_t stamp = platform::Sys().clock->MonotonicNanoseconds();
  // Mixed radix keeps different dates apart: months stay below 13 and days below 32. The result
  // counts in seconds, about 37 bits for present years, so the shift by 24 below still fits in 64
  // bits.
  const std::uint64_t date = ((std::uint64_t(now.year) * 13 + now.month) * 32 + now.day) * 86400 +
                             now.hour * 3600 + now.minute * 60 + now.second;
  return (date << 24) ^ stamp ^ (stamp >> 29) * 0x9E3779B97F4A7C15ull;
}

journal::RunStart StartOfThisRun(userfile::UserFile& file, journal::RunKind kind, std::uint64_t takes_back) {
  journal::RunStart start;
  start.kind = kind;
  start.takes_back = takes_back;
  start.old_level = settings.OldLevel;
  start.new_level = settings.NewLevel;
  start.old_text = settings.OldLevelText.str();
  start.new_text = settings.NewLevelText.str();
  start.when = platform::Sys().clock->Now();
  Files().IdentityOf(file.DataFile.handle, start.file);
  start.record_length = static_cast<std::uint16_t>(file.RecordLength);
  if (settings.LoggingOn) start.log_name = settings.LogFileName.str();
  return start;
}

void JournalExitHandler() {
  // The earlier handler is put back first, so the chain of exit handlers goes on after this one.
  dosrt::runtime.ExitProc = state.next_handler;
  EndJournalAtEveryEnd();
}

}  // namespace

std::string JournalName() { return SiblingName(UserFileNameAsItStands(), "JNL"); }

int JournalHandle() { return state.handle; }
std::uint64_t ThisRunsId() { return state.run; }

void ResetJournal() {
  state.handle = -1;
  state.name.clear();
  state.run = 0;
  state.sequence = 0;
  state.started = state.ended = false;
  state.owed.clear();
  held_changes.clear();
  state.next_handler = nullptr;
  journaled_until = 0;
}

void OpenJournal(userfile::UserFile& file) {
  ResetJournal();
  state.name = JournalName();
  int handle = -1;
  if (platform::FileResult opened = OpenOrCreate(state.name, file.DataFile.handle, handle); !opened.ok()) {
    Fail("cannot open the journal", opened);
  }
  state.handle = handle;
  // The journal's bytes are the run's own while it runs (the sharing lock
  // keeps other runs out): locked as such, its writes need no look at
  // others' locks first.
  state.next_handler = dosrt::runtime.ExitProc;
  // Hooked in once the handle is set and before the next step that can fail, so a failure there
  // still closes the journal.
  dosrt::runtime.ExitProc = JournalExitHandler;
  if (platform::FileResult kept = KeepJournalInBound(state.name, file.DataFile.handle, state.handle); !kept.ok()) {
    Fail("cannot start a new journal beside the older one", kept);
  }
  Files().LockRange(state.handle, 0, UINT32_MAX, platform::RangeLock::kExclusive);
}

void StartJournalRun(userfile::UserFile& file, journal::RunKind kind, std::uint64_t takes_back) {
  state.run = NewRunId();
  state.start = StartOfThisRun(file, kind, takes_back);
}

void JournalBegin() {
  state.block.Begin(state.run, state.sequence);
  // The start goes in ahead of notes and changes, and only in the run's first block.
  if (!state.started) state.block.Start(state.start);
  state.block.Append(state.owed.data(), state.owed.size());
  state.owed.clear();
}

void JournalChange(std::int32_t record, const std::uint8_t* counted_name) {
  state.block.Change(static_cast<std::uint32_t>(record), counted_name);
}

void JournalWrite() {
  std::size_t count = 0;
  const std::uint8_t* bytes = state.block.Finish(count);
  platform::FileResult written = Files().Write(state.handle, bytes, static_cast<std::uint32_t>(count));
  // A short write reports success with fewer bytes, so it is turned into a write fault here: half
  // a block must not count as journaled.
  if (written.ok() && written.bytes() != count) written = platform::dos::kWriteFault;
  if (!written.ok()) Fail("cannot write the journal", written);
  state.started = true;
  ++state.sequence;
}

void JournalTheHeldChanges() {
  if (held_changes.empty()) return;
  JournalBegin();
  state.block.Append(held_changes.data(), held_changes.size());
  held_changes.clear();
  JournalWrite();
}

namespace journal_detail {

// Names every match in the loaded records in one block. The record passed in must itself be a
// match, since it is entered without a test.
void JournalTheLoad(userfile::UserFile& file, const std::uint8_t* record) {
  const std::int16_t old_level = settings.OldLevel;
  const std::int32_t ahead = file.RecordsAhead();
  const std::uint8_t* const end = record + static_cast<std::size_t>(ahead + 1) * userfile::kUserRecordLength;
  JournalBegin();
  std::int32_t index = counters.RecordIndex;
  // With RecordIndex 100, four records ahead and matches at 100 and 103, the search from 101 moves
  // index by 3 to 103, the next reaches the end, and journaled_until becomes 105.
  for (const std::uint8_t* at = record; at != end;) {
    JournalChange(index, at);
    const std::uint8_t* next = scan_detail::FirstOfLevel(at + userfile::kUserRecordLength, end, old_level);
    index += scan_detail::RecordsIn(static_cast<std::size_t>(next - at));
    at = next;
  }
  JournalWrite();
  journaled_until = counters.RecordIndex + ahead + 1;
}

}  // namespace journal_detail

void JournalNotMade(std::int32_t record) {
  const auto value = static_cast<std::uint32_t>(record);
  state.owed.push_back('N');
  // Low byte first: record 258 is stored as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) state.owed.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void JournalReadAgain(std::int32_t record, const std::uint8_t* counted_name) {
  const auto value = static_cast<std::uint32_t>(record);
  state.owed.push_back('C');
  for (int i = 0; i < 4; ++i) state.owed.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  // The count byte goes along with the name, so a name of three characters adds four bytes.
  state.owed.insert(state.owed.end(), counted_name, counted_name + counted_name[0] + 1);
}

void MakeJournalDurable() {
  if (state.handle < 0 || !state.started) return;
  // Notes still owed would otherwise stay in memory, so they get a block of their own before the
  // sync.
  if (!state.owed.empty() && !state.ended) {
    JournalBegin();
    JournalWrite();
  }
  Files().Sync(state.handle);
}

void EndJournal(journal::EndHow how, std::int32_t code) {
  if (state.handle < 0 || state.ended) return;
  state.ended = true;
  // A run that never wrote a block leaves no end entry either; its handle is just closed.
  if (state.started) {
    JournalBegin();
    journal::RunEnd end;
    end.how = how;
    end.code = code;
    end.changed = static_cast<std::uint32_t>(counters.ChangedCount);
    // A run that came to its end has its stop reading already.
    const support::TimerStamp stop = how == journal::EndHow::kDone ? counters.RunStop : support::ReadTimerStamp();
    // Milliseconds become hundredths by whole division: 1234 ms gives 123.
    end.hundredths = static_cast<std::uint32_t>(support::ElapsedMilliseconds(counters.RunStart, stop) / 10);
    state.block.End(end);
    std::size_t count = 0;
    const std::uint8_t* bytes = state.block.Finish(count);
    // Written directly, not through JournalWrite, whose failure would start another end of the run
    // from inside the exit handler.
    Files().Write(state.handle, bytes, static_cast<std::uint32_t>(count));
    Files().Sync(state.handle);
  }
  Files().Close(state.handle);
  state.handle = -1;
}

void EndJournalAtEveryEnd() {
  if (state.handle < 0 || state.ended) return;
  // A run-time error outranks a termination request. A completed run must have called EndJournal
  // with kDone before this point, or it is recorded as failed.
  if (dosrt::runtime.ErrorAt.Pending()) {
    EndJournal(journal::EndHow::kRunTimeError, dosrt::runtime.ExitStatus);
  } else if (dosrt::PendingTermination() != 0) {
    EndJournal(journal::EndHow::kStopped, dosrt::PendingTermination());
  } else {
    EndJournal(journal::EndHow::kFailed, dosrt::runtime.ExitStatus);
  }
}

}  // namespace kestran::driver
