#include "driver/user_scan.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "driver/change_line.h"
#include "driver/change_log.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/log_at_every_end.h"
#include "driver/number_text.h"
#include "driver/progress_bar.h"
#include "driver/progress_screen.h"
#include "driver/recent_changes.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver/termination_stop.h"
#include "driver/user_file_backup.h"
#include "platform/result_codes.h"
#include "recfile/engine_settings.h"
#include "screen/frames.h"
#include "screen/screen_catch_up.h"
#include "userfile/user_record.h"

namespace kestran::driver {

namespace {

// "cannot read record 17": the record about to be read, counted from 1.
std::string RecordWords(std::string_view what) {
  return std::string(what) + " record " + DecimalText(counters.RecordIndex + 1).str();
}

// The records of the load that change nothing are passed over in one step:
// they are in memory already, so the scan reaches the next frame point and
// the next termination test within microseconds, and the bar, drawn from the
// index alone, shows the same. The file's last record is always read one by
// one, so its progress is drawn.
void PassOverUnchanged(userfile::UserFile& file) {
  std::int32_t most = file.RecordsAhead();
  if (const std::int32_t before_last = counters.UserCount - 1 - counters.RecordIndex; before_last < most) most = before_last;
  const std::int16_t old_level = settings.OldLevel;
  std::int32_t k = 0;
  while (k < most && userfile::UserRecord::SecurityLevelOf(file.RecordAhead(k)) != old_level) ++k;
  file.PassOver(k);
  counters.RecordIndex += k;
}

// The panel and the count change far more often than frames go out: they
// are drawn when a frame can show them, or before anything else draws on
// the screen or looks at it.
bool panel_owed = false;
bool count_owed = false;

void DrawOwed() {
  if (panel_owed) ShowRecentChanges();
  if (count_owed) ShowChangeCount();
  panel_owed = count_owed = false;
}

// The user's name where it lies in the record, as it was read. A name long
// enough to run over the level's bytes is copied, with the level it was
// read with (OldLevel) in place of the new one, so the panel and the log
// show it as it was read.
platform::ShortString long_name_as_read;
std::string_view NameAsRead(const std::uint8_t* record) {
  const std::string_view name = userfile::UserRecord::NameViewOf(record);
  if (name.size() < userfile::kSecurityLevelOffset) return name;
  // Byte k of the record is byte k - 1 of the name, after its length byte.
  char text[platform::ShortString::kCapacity];
  std::memcpy(text, name.data(), name.size());
  userfile::UserRecord read_with;
  userfile::UserRecord::SetSecurityLevelOf(read_with.bytes, settings.OldLevel);
  for (std::size_t at = userfile::kSecurityLevelOffset; at < userfile::kSecurityLevelOffset + 2; ++at) {
    if (at - 1 < name.size()) text[at - 1] = static_cast<char>(read_with.bytes[at]);
  }
  long_name_as_read = std::string_view(text, name.size());
  return long_name_as_read.view();
}

// The user of the record handed out gets NewLevel: its level goes back to
// the file at once, and the change is counted, logged and shown. A user
// whose level another program changed meanwhile is left alone. False when
// the file no longer holds the record: the scan has met the file's new end.
// Called from the scan alone, so it is compiled into it.
bool ChangeUser(userfile::UserFile& file, const std::uint8_t* record) {
  using WriteBack = userfile::UserFile::WriteBack;
  const WriteBack written = file.WriteLevel(settings.NewLevel);
  if (written == WriteBack::kLeftAlone) return true;
  if (written == WriteBack::kGone) return false;
  // The buffer holds the record as it went back (read again after a wait).
  const std::string_view name = NameAsRead(record);
  // The panel keeps the name and builds its lines, in the log's words,
  // when it is drawn; a change whose write fails is shown, too.
  if (!settings.QuickMode) {
    KeepRecentChange(name);
    panel_owed = true;
    platform::DrawLater(DrawOwed);
  }
  if (written == WriteBack::kFailed) {
    // A write-back whose retries a request cut short wrote nothing: the run
    // ends as the request.
    EndIfTerminationRequested();
    NoteFileFailure(userfile::kUserFileName, RecordWords("cannot write"), file.IoStatus, file.IoReason);
    ShowErrorScreen(kErrorWriting);
  }
  ++counters.ChangedCount;
  if (settings.LoggingOn) WriteChangeLine(name);
  if (!settings.QuickMode) {
    count_owed = true;
    platform::DrawLater(DrawOwed);
  }
  return true;
}

}  // namespace

void MakeUserFileDurable() {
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
  if (platform::EndCauseNoted()) {
    platform::NoteTrouble(words);
  } else {
    platform::NoteEndCause(words);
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
  platform::NoteTrouble(what);
  if (counters.RecordIndex > left) counters.RecordIndex = left;
  counters.UserCount = counters.RecordIndex;
}

void ScanUsers() {
  counters.RunStart = support::ReadTimerStamp();
  ResetRecentChanges();
  panel_owed = count_owed = false;
  if (!settings.QuickMode) ShowScanFrames();
  platform::FramePoint();

  userfile::UserFile& file = UsersFile();
  file.Create();
  file.Open(userfile::kUserFileName, false, recfile::OpenReadWrite);
  // Nothing has changed yet, so the log's buffered header is not written
  // out: a log that names the user file itself (whose lock is why the open
  // failed) must not add bytes to it. A termination request that cut the
  // retries short ends the run as a request, not as a failed open.
  if (file.IoStatus != 0) {
    if (const int signal_number = platform::PendingTermination()) {
      NoteStop(signal_number);
      platform::Halt(platform::exit_code::kSignalBase + signal_number);
    }
    NoteFileFailure(userfile::kUserFileName, "cannot open for writing", file.IoStatus, file.IoReason);
    ShowErrorScreen(kErrorReading);
  }
  // The copy is whole before the first change; a copy that fails ends the
  // run with nothing changed and nothing logged.
  if (settings.KeepBackup) BackUpUserFile(file);
  WriteOutChangeLogAtEveryEnd();
  counters.UserCount = file.RecordCount();
  counters.ScanUnderWay = true;
  ShowCheckingLine();

  for (;;) {
    // Between two records the screen is whole: a frame may go, and the scan
    // may stop.
    platform::FramePoint();
    EndIfTerminationRequested();
    if (file.AtEnd() || counters.RecordIndex >= counters.UserCount) break;
    if (!settings.QuickMode) ShowProgress(counters.RecordIndex);
    // The record is looked at where it lies in the buffer.
    const std::uint8_t* record = file.NextInPlace();
    if (record == nullptr) {
      // A read whose retries a request cut short read nothing: the run ends
      // as the request.
      EndIfTerminationRequested();
      if (ScanMetTheShrunkFilesEnd(file)) break;
      NoteFileFailure(userfile::kUserFileName, RecordWords("cannot read"), file.IoStatus, file.IoReason);
      CloseUserFile();
      ShowErrorScreen(kErrorReading);
    }
    if (userfile::UserRecord::SecurityLevelOf(record) == settings.OldLevel && !ChangeUser(file, record)) break;
    ++counters.RecordIndex;
    PassOverUnchanged(file);
  }
  CountOnlyTheUsersLeft(file);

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
  ShowRunTime();
  platform::FramePoint();
  if (settings.LoggingOn) {
    WriteLogSummary();
    CloseChangeLog();
  }
  ShowFinalSummary();
}

}  // namespace kestran::driver
