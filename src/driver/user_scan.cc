#include "driver/user_scan.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "driver/bytes_over.h"
#include "driver/count_limit.h"
#include "driver/change_line.h"
#include "driver/change_log.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/journal.h"
#include "driver/log_at_every_end.h"
#include "driver/number_text.h"
#include "driver/progress_bar.h"
#include "driver/progress_lines.h"
#include "driver/progress_screen.h"
#include "driver/recent_changes.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver/scan_loop.h"
#include "driver/termination_stop.h"
#include "driver/user_file_backup.h"
#include "platform/result_codes.h"
#include "recfile/engine_settings.h"
#include "screen/frames.h"
#include "screen/screen_catch_up.h"
#include "userfile/user_record.h"

namespace kestran::driver {

namespace {

// A change and where its record lies: in the buffer, or, for one held past
// its load (the buffer then holds a later one), its counted name kept in
// the scan's names (for the log's lines or the full screen's panel) or
// nowhere (record null).
struct HeldChange {
  const std::uint8_t* record = nullptr;
  std::int32_t index = 0;
  std::uint32_t name = 0;  // where its name lies in Scan::names, when record is null
};

// The scan's own state. The panel and the count change far more often than
// frames go out: they are drawn when a frame can show them, or before
// anything else draws on the screen or looks at it. A long name is kept as it
// was read.
struct Scan {
  bool panel_owed = false;
  bool count_owed = false;
  dosrt::ShortString long_name_as_read;
  // The load's changes on disk, their records where they lie in the
  // buffer and their indexes, in order: counted and shown at once, logged
  // once the load's write-backs are over and the file is known to hold them.
  std::vector<HeldChange> pending;
  // The load's write-backs held for its batch, with their records' indexes
  // (RecordIndex as each was handed out), in order.
  std::vector<HeldChange> held;
  // The changes of the load before, whose look at the file's size the next
  // load's read makes (a quick run without the log): counted once settled.
  std::vector<HeldChange> put_off;
  // The counted names of the changes held past their loads, for the log
  // and the panel, and how many of `held` are past theirs.
  std::vector<std::uint8_t> names;
  std::size_t past_their_load = 0;
  // What the walk does with each held write-back beyond taking it.
  HeldChangeEnds ends;
};
Scan scan;

// Where a change's name is read from: its record, or the copy of its name.
const std::uint8_t* RecordOf(const HeldChange& change) {
  return change.record != nullptr ? change.record : scan.names.data() + change.name;
}

void ClearHeld() {
  scan.held.clear();
  scan.past_their_load = 0;
}

void DrawOwed() {
  if (scan.panel_owed) ShowRecentChanges();
  if (scan.count_owed) ShowChangeCount();
  scan.panel_owed = scan.count_owed = false;
}

// The user's name where it lies in the record, as it was read. A name long
// enough to run over the level's bytes is copied, with the level it was
// read with (OldLevel) in place of the new one, so the panel and the log
// show it as it was read.
std::string_view NameAsRead(const std::uint8_t* record) {
  const std::string_view name = userfile::UserRecord::NameViewOf(record);
  if (name.size() < userfile::kSecurityLevelOffset) return name;
  // Byte k of the record is byte k - 1 of the name, after its length byte.
  char text[dosrt::ShortString::kCapacity];
  std::memcpy(text, name.data(), name.size());
  userfile::UserRecord read_with;
  userfile::UserRecord::SetSecurityLevelOf(read_with.bytes, settings.OldLevel);
  for (std::size_t at = userfile::kSecurityLevelOffset; at < userfile::kSecurityLevelOffset + 2; ++at) {
    if (at - 1 < name.size()) text[at - 1] = static_cast<char>(read_with.bytes[at]);
  }
  scan.long_name_as_read = std::string_view(text, name.size());
  return scan.long_name_as_read.view();
}

// A user on the panel; a change whose write failed is shown, too. The panel
// keeps the name and builds its lines, in the log's words, when it is drawn.
void ShowOnThePanel(std::string_view name) {
  if (settings.QuickMode) return;
  KeepRecentChange(name);
  scan.panel_owed = true;
  screen::DrawLater(DrawOwed);
}

}  // namespace

namespace {

// A change on disk as the count and the panel take it at once. The buffer
// holds the record as it went back (read again after a wait).
void TakeHeldChange(const HeldChange& change) {
  ++counters.ChangedCount;
  scan.pending.push_back(change);
  if (settings.QuickMode) return;
  ShowOnThePanel(NameAsRead(RecordOf(change)));
  scan.count_owed = true;
  screen::DrawLater(DrawOwed);
}

}  // namespace

void TakeChange(const std::uint8_t* record, std::int32_t index) { TakeHeldChange({record, index}); }

namespace {

// The changes the file still holds (those of its first `in_file` records)
// are logged; those past a cut are gone with their records, and no longer
// counted: the journal names them as not made.
void TakeTheChangesHeld(std::int64_t in_file) {
  if (!settings.LoggingOn && !scan.pending.empty() && scan.pending.back().index < in_file) [[likely]] {
    scan.pending.clear();
    return;
  }
  for (const HeldChange change : scan.pending) {
    if (change.index < in_file) {
      if (settings.LoggingOn) WriteChangeLine(NameAsRead(RecordOf(change)));
      continue;
    }
    JournalNotMade(change.index);
    --counters.ChangedCount;
    if (!settings.QuickMode) {
      scan.count_owed = true;
      screen::DrawLater(DrawOwed);
    }
  }
  scan.pending.clear();
  if (scan.held.empty()) scan.names.clear();
}

// "record 2 (JOHN DOE) is left with the level bytes 14 00, neither 10 nor
// 276": the level a write-back that failed part-way left, when it could be
// put back neither.
std::string LeftHalfWayWords(const userfile::UserFile& file, std::string_view name) {
  std::string words = RecordWords("") + " (" + std::string(name) + ") is left with ";
  if (file.PartLeftAs().empty()) {
    words += "a level that could not be read back";
  } else {
    words += "the level bytes";
    for (const std::uint8_t byte : file.PartLeftAs()) {
      constexpr char kHex[] = "0123456789ABCDEF";
      words += ' ';
      words += kHex[byte >> 4];
      words += kHex[byte & 15];
    }
  }
  words += ", neither " + std::string(settings.OldLevelText.view()) + " nor " + std::string(settings.NewLevelText.view());
  return words.substr(1);  // RecordWords("") begins with the blank before "record"
}

}  // namespace

// A write-back that failed ends the run, once the load's changes before it
// are taken. A level it left neither old nor new is named.
void EndOnAFailedWriteBack(userfile::UserFile& file, const std::uint8_t* record) {
  SettleTheLoadsChanges(file);
  const std::string_view name = NameAsRead(record);
  ShowOnThePanel(name);
  if (file.PartLeftHalfWay()) {
    const std::string words = LeftHalfWayWords(file, name);
    dosrt::NoteTrouble(std::string(userfile::kUserFileName) + ": " + words);
    if (counters.ChangeLogOpen) WriteLogLine("A write-back failed part-way: " + words + ".");
  }
  // A write-back whose retries a request cut short wrote nothing: the run
  // ends as the request.
  EndIfTerminationRequested();
  EndTheScanOnAFailure(file, RecordWords("cannot write"), kErrorWriting);
}

namespace {

// What became of one write-back, as the scan takes it: a change written is
// counted, shown and logged; one not made is noted for the journal; one
// that failed ends the run. False when the file no longer holds the record.
bool TakeWriteBack(userfile::UserFile& file, HeldChange change, userfile::UserFile::WriteBack written) {
  using WriteBack = userfile::UserFile::WriteBack;
  if (written == WriteBack::kWritten) [[likely]] {
    TakeHeldChange(change);
    return true;
  }
  JournalNotMade(change.index);
  if (written == WriteBack::kLeftAlone || written == WriteBack::kNotMade) return true;
  if (written == WriteBack::kGone) return false;
  // The failure's words name its record.
  counters.RecordIndex = change.index;
  EndOnAFailedWriteBack(file, change.record);
}

}  // namespace

namespace {

// The walk's own end of a held write-back taken, for one written or left
// alone (one not made or gone has nothing more to it).
void TellTheEnd(const HeldChange& change, userfile::UserFile::WriteBack written) {
  using WriteBack = userfile::UserFile::WriteBack;
  if (scan.ends.end == nullptr || (written != WriteBack::kWritten && written != WriteBack::kLeftAlone)) return;
  scan.ends.end(scan.ends.owner, change.index, change.record, written);
}

void TellTheWholeBatch() {
  for (const HeldChange& change : scan.held) TellTheEnd(change, userfile::UserFile::WriteBack::kWritten);
}

// Every write of the batch went: each is a change on disk, counted at once
// (a quick run shows none of them before the next load; the full screen
// puts each on the panel).
void TakeTheWholeBatch() {
  if (!settings.QuickMode) {
    for (const HeldChange& change : scan.held) TakeHeldChange(change);
    ClearHeld();
    return;
  }
  counters.ChangedCount += static_cast<std::int32_t>(scan.held.size());
  if (scan.pending.empty()) {
    std::swap(scan.pending, scan.held);
  } else {
    scan.pending.insert(scan.pending.end(), scan.held.begin(), scan.held.end());
  }
  ClearHeld();
}

}  // namespace

// The load's held write-backs go to the system as one batch; each result is
// then taken in order as a write-back made alone would be. Every write that
// went is taken before a failure among them ends the run. False when the
// file no longer holds one of their records: the scan has met its new end.
bool WriteOutTheHeldChanges(userfile::UserFile& file) {
  using WriteBack = userfile::UserFile::WriteBack;
  if (scan.held.empty()) return true;
  // What the batch writes is journaled first.
  JournalTheHeldChanges();
  const auto outcomes = file.WriteOutHeld();
  if (file.HeldAllWritten()) [[likely]] {
    if (scan.ends.end != nullptr) TellTheWholeBatch();
    TakeTheWholeBatch();
    return true;
  }
  bool on = true;
  std::size_t failed = outcomes.size();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // A record of an earlier load lies where its failure's course left it.
    HeldChange change = scan.held[i];
    if (outcomes[i].record != nullptr) change.record = outcomes[i].record;
    // A walk with ends of its own kept the name it journaled unchanged.
    if (outcomes[i].read_again && scan.ends.end == nullptr) JournalReadAgain(change.index, change.record);
    if (outcomes[i].written != WriteBack::kFailed) {
      on = TakeWriteBack(file, change, outcomes[i].written) && on;
      TellTheEnd(change, outcomes[i].written);
    } else if (failed == outcomes.size()) {
      failed = i;
      scan.held[i] = change;
    } else {
      JournalNotMade(change.index);
    }
  }
  const bool any_failed = failed < outcomes.size();
  const HeldChange first_failed = any_failed ? scan.held[failed] : HeldChange{};
  ClearHeld();
  if (any_failed) TakeWriteBack(file, first_failed, WriteBack::kFailed);
  return on;
}

namespace {

// In the scan's own loop, once a match: no call of its own.
[[gnu::always_inline]] inline void HoldInLine(userfile::UserFile& file, const std::uint8_t* record,
                                              std::int16_t level) {
  file.HoldLevel(level);
  scan.held.push_back({record, counters.RecordIndex});
}

}  // namespace

void HoldTheLevel(userfile::UserFile& file, const std::uint8_t* record, std::int16_t level) {
  HoldInLine(file, record, level);
}

void LetOutTheHeldChanges(userfile::UserFile& file) {
  WriteOutTheHeldChanges(file);
  SettleTheLoadsChanges(file);
}

namespace {

// A quick run shows nothing of a change before the next frame: the load's
// held write-backs may wait for the next load's, under the same lock, to go
// with them in one journal block and one batch. So may a full-screen run's
// on a file server, shown once their batch is back (a few loads' time
// later). Their records are then no longer in the buffer.
bool HoldPastTheLoad(userfile::UserFile& file) {
  if (scan.held.empty() || counters.RecordIndex >= counters.UserCount || !file.HoldPastTheLoad()) return false;
  // The log's lines, and the full screen's panel, take the names from copies.
  const bool names_wanted = settings.LoggingOn || !settings.QuickMode;
  for (std::size_t i = scan.past_their_load; i < scan.held.size(); ++i) {
    HeldChange& change = scan.held[i];
    if (names_wanted) {
      change.name = static_cast<std::uint32_t>(scan.names.size());
      scan.names.insert(scan.names.end(), change.record, change.record + 1 + change.record[0]);
    }
    change.record = nullptr;
  }
  scan.past_their_load = scan.held.size();
  return true;
}

}  // namespace

void TakeTheLoadsWriteBacks(userfile::UserFile& file) {
  SettleTheLoadPutOff(file);
  if (HoldPastTheLoad(file)) return;
  WriteOutTheHeldChanges(file);
  SettleOrPutOffTheLoadsChanges(file);
}

void HoldTheWalksWriteBacks(userfile::UserFile& file) {
  // A quick walk shows nothing of a change before the frame at the next
  // load: its write-backs go in batches, of a load or of the loads one lock
  // covers. The full screen shows each as it goes, so each goes alone; on a
  // file server, where each would cost a round trip, they go in batches as
  // a quick walk's do and are shown once their batch is back.
  file.HoldWriteBacks(settings.QuickMode || file.OnAFileServer());
  file.WhenHeldMustGo([](void*) { LetOutTheHeldChanges(UsersFile()); }, nullptr);
}

void TellTheHeldChangesEnds(HeldChangeEnds ends) { scan.ends = ends; }

namespace {

// The run's side of the walk: the screen kept right between records, and
// each match changed.
struct RunSteps {
  // Between two records the screen is whole: a frame may go. Between two
  // users of one load a quick run has drawn nothing new: the frame point at
  // the next load serves.
  void BetweenRecords() {
    screen::FramePoint();
    ProgressLinePoint();
    KeepChangeLogCurrent();
  }
  void BetweenMatches() {
    if (!settings.QuickMode) screen::FramePoint();
  }
  void BeforeRecord() {
    if (!settings.QuickMode) ShowProgress(counters.RecordIndex);
  }
  // The user of the record handed out gets NewLevel: its level is held for
  // the load's batch of write-backs (a quick run), or goes back to the file
  // at once, and once written the change is counted, logged and
  // shown. A user whose level another program changed meanwhile is left
  // alone. False when the file no longer holds the record: the scan has met
  // the file's new end.
  bool Match(userfile::UserFile& file, const std::uint8_t* record) {
    using WriteBack = userfile::UserFile::WriteBack;
    if (file.HoldsTheLevel()) [[likely]] {
      // Journaled with the load's batch, before it goes.
      JournalHeldChange(counters.RecordIndex, record);
      HoldInLine(file, record, new_level);
      return true;
    }
    JournalAheadOf(file, record);
    const std::uint32_t read_again = file.WrittenAfterReadingAgain();
    const WriteBack written = file.WriteLevel(new_level);
    if (written == WriteBack::kHeld) [[likely]] {
      scan.held.push_back({record, counters.RecordIndex});
      return true;
    }
    if (file.WrittenAfterReadingAgain() != read_again) [[unlikely]] {
      JournalReadAgain(counters.RecordIndex, record);
    }
    return TakeWriteBack(file, {record, counters.RecordIndex}, written);
  }
  void AfterLoad(userfile::UserFile& file) { TakeTheLoadsWriteBacks(file); }
  // The exit chain writes out the log, once the load's changes are in it.
  void BeforeEnd() { LetOutTheHeldChanges(UsersFile()); }

  const std::int16_t new_level = settings.NewLevel;
};

}  // namespace

void EndTheScanOnAFailure(userfile::UserFile& file, std::string_view what, std::uint8_t screen) {
  NoteFileFailure(userfile::kUserFileName, what, file.IoStatus, file.IoReason);
  const std::string words = FileFailureWords(userfile::kUserFileName, what, file.IoStatus, file.IoReason);
  if (file.DataFile.open) CloseUserFile();
  TellOfChangesNotDurable();
  if (counters.ChangeLogOpen) {
    StopTheRunTime();
    WriteStoppedSummaryFor(words);
    CloseChangeLog();
  }
  ShowErrorScreen(screen);
}

namespace {

// The put-off changes the file holds (those of its first `in_file`
// records) are counted; the others are gone with their records, and the
// journal names them as not made.
void TakeTheChangesPutOff(std::int64_t in_file) {
  if (scan.put_off.back().index < in_file) [[likely]] {
    counters.ChangedCount += static_cast<std::int32_t>(scan.put_off.size());
  } else {
    for (const HeldChange change : scan.put_off) {
      if (change.index < in_file) {
        ++counters.ChangedCount;
      } else {
        JournalNotMade(change.index);
      }
    }
  }
  scan.put_off.clear();
}

}  // namespace

void SettleTheLoadPutOff(userfile::UserFile& file) {
  if (scan.put_off.empty()) return;
  file.SettleTheLoadPutOff();
  TakeTheChangesPutOff(file.RecordsInTheFile());
}

void SettleOrPutOffTheLoadsChanges(userfile::UserFile& file) {
  // Without the log and the screen nothing of a change is told before the
  // end but the count: the next load's read may make the look.
  if (settings.LoggingOn || !settings.QuickMode || scan.pending.empty() || !file.PutOffTheSettle()) {
    SettleTheLoadsChanges(file);
    return;
  }
  counters.ChangedCount -= static_cast<std::int32_t>(scan.pending.size());
  std::swap(scan.put_off, scan.pending);
}

void SettleTheLoadsChanges(userfile::UserFile& file) {
  SettleTheLoadPutOff(file);
  if (scan.pending.empty()) return;
  file.SettleTheLoad();
  TakeTheChangesHeld(file.RecordsInTheFile());
}

void TakeTheLoadsChangesAsTheyStand() {
  userfile::UserFile& file = UsersFile();
  // No look now: the changes put off stand as the file was last seen.
  if (!scan.put_off.empty()) {
    file.ForgetTheSettlePutOff();
    TakeTheChangesPutOff(file.RecordsInTheFile());
  }
  TakeTheChangesHeld(file.RecordsInTheFile());
}

void MakeUserFileDurable() {
  // The journal first: what it names is never behind the user file.
  MakeJournalDurable();
  userfile::UserFile& file = UsersFile();
  file.MakeDurable();
  if (file.IoStatus == 0 || counters.UserFileSync.status != 0) return;
  counters.UserFileSync.status = file.IoStatus;
  counters.UserFileSync.reason = file.IoReason;
}

std::int32_t CloseUserFile() {
  userfile::UserFile& file = UsersFile();
  MakeUserFileDurable();
  const std::int32_t durable = file.IoStatus;
  file.Close();
  file.Destroy();
  return durable;
}

void TellOfChangesNotDurable() {
  if (counters.UserFileSync.status == 0 || counters.UserFileSync.told) return;
  counters.UserFileSync.told = true;
  // What ended the run, unless something else did.
  const std::string words = FileFailureWords(userfile::kUserFileName, "cannot make the changes durable",
                                             counters.UserFileSync.status, counters.UserFileSync.reason);
  if (dosrt::EndCauseNoted()) {
    dosrt::NoteTrouble(words);
  } else {
    dosrt::NoteEndCause(words);
  }
}

bool ScanMetTheShrunkFilesEnd(const userfile::UserFile& file) {
  return file.ShrunkTo() >= 0 && file.IoStatus == recfile::StatusNoRecord;
}

void CountOnlyTheUsersLeft(const userfile::UserFile& file) {
  const std::int32_t left = file.ShrunkTo();
  if (left < 0) return;
  std::string what(userfile::kUserFileName);
  what += ": the file shrank from ";
  what += DecimalText(counters.UserCount).view();
  what += " to ";
  what += DecimalText(left).view();
  what += " users during the run; the scan stopped at its end";
  dosrt::NoteTrouble(what);
  if (counters.RecordIndex > left) counters.RecordIndex = left;
  counters.UserCount = counters.RecordIndex;
}

void BeginTheScan() {
  counters.RunStart = support::ReadTimerStamp();
  StartProgressLines();
}

void ResetScan() { scan = {}; }

void TellIfTheUserFileWasReplaced(const userfile::UserFile& file) {
  if (platform::Sys().files->NameLeadsTo(userfile::kUserFileName, file.DataFile.handle)) return;
  counters.UserFileReplaced = true;
  std::string words(userfile::kUserFileName);
  words += " was replaced during the run; its changes went to the file it replaced";
  dosrt::NoteEndCause(words);
  words += '.';
  if (counters.ChangeLogOpen) WriteLogLine(words);
}

userfile::UserFile& OpenUserFileToChange() {
  userfile::UserFile& file = UsersFile();
  file.Create();
  file.Open(userfile::kUserFileName, false, recfile::OpenReadWrite);
  // Room for the most a batch holds, in each of the lists its changes pass
  // through, so a run allocates nothing as it goes.
  const std::size_t most = static_cast<std::size_t>(file.Capacity) * userfile::UserFile::kLoadsOfWriteBacksHeld;
  scan.pending.reserve(most);
  scan.held.reserve(most);
  scan.put_off.reserve(most);
  // Nothing has changed yet, so the log's buffered header is not written
  // out: a log that names the user file itself (whose lock is why the open
  // failed) must not add bytes to it. A termination request that cut the
  // retries short ends the run as a request, not as a failed open.
  if (file.IoStatus != 0) {
    if (const int signal_number = dosrt::PendingTermination()) {
      NoteStop(signal_number);
      dosrt::Halt(platform::exit_code::kSignalBase + signal_number);
    }
    NoteFileFailure(userfile::kUserFileName, "cannot open for writing", file.IoStatus, file.IoReason);
    ShowErrorScreen(kErrorReading);
  }
  RefuseMoreUsersThanCounted(file);
  // The copy is whole before the first change; a copy that fails ends the
  // run with nothing changed and nothing logged. Likewise a journal that
  // cannot be kept.
  if (settings.KeepBackup) BackUpUserFile(file);
  OpenJournal(file);
  return file;
}

void ScanUsers() {
  BeginTheScan();
  if (!settings.QuickMode) ShowScanFrames();
  screen::FramePoint();

  userfile::UserFile& file = OpenUserFileToChange();
  StartJournalRun(file, journal::RunKind::kRun, 0);
  WriteOutChangeLogAtEveryEnd();
  counters.UserCount = file.RecordCount();
  TellOfBytesOver(file);
  counters.ScanUnderWay = true;
  ShowCheckingLine();

  RunSteps steps;
  HoldTheWalksWriteBacks(file);
  ScanRecords(file, steps);
  // Whatever way the walk ended, nothing is left held.
  LetOutTheHeldChanges(file);
  CountOnlyTheUsersLeft(file);
  FinishTheScan();
}

void FinishTheScan() {
  TellIfTheUserFileWasReplaced(UsersFile());
  // Changes that may not survive a power cut are not reported as made; the
  // log's block says so before its summary.
  if (const std::int32_t durable = CloseUserFile(); durable != 0) {
    TellOfChangesNotDurable();
    if (settings.LoggingOn) {
      StopTheRunTime();
      WriteLogSummary();
      CloseChangeLog();
    }
    ShowErrorScreen(kErrorWriting);
  }
  counters.RunStop = support::ReadTimerStamp();
  EndJournal(journal::EndHow::kDone, 0);
  ShowRunTime();
  screen::FramePoint();
  if (settings.LoggingOn) {
    WriteLogSummary();
    CloseChangeLog();
  }
  ShowFinalSummary();
}

}  // namespace kestran::driver
