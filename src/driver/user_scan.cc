#include "driver/user_scan.h"

#include <cstdint>
#include <string>
#include <string_view>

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
#include "driver/termination_stop.h"
#include "driver/user_file_backup.h"
#include "platform/frames.h"
#include "platform/result_codes.h"
#include "platform/runtime.h"
#include "platform/screen_catch_up.h"
#include "platform/termination.h"
#include "recfile/engine_settings.h"
#include "userfile/user_record.h"

namespace kestran::driver {

namespace {

// "cannot read record 17": the record about to be read, counted from 1.
std::string RecordWords(std::string_view what) {
  return std::string(what) + " record " + DecimalText(RecordIndex + 1).str();
}

// The records of the load that change nothing are passed over in one step:
// they are in memory already, so the scan reaches the next frame point and
// the next termination test within microseconds, and the bar, drawn from the
// index alone, shows the same. The file's last record is always read one by
// one, so its progress is drawn.
void PassOverUnchanged(userfile::UserFile& file) {
  std::int32_t most = file.RecordsAhead();
  if (const std::int32_t before_last = UserCount - 1 - RecordIndex; before_last < most) most = before_last;
  const std::int16_t old_level = OldLevel;
  std::int32_t k = 0;
  while (k < most && userfile::UserRecord::SecurityLevelOf(file.RecordAhead(k)) != old_level) ++k;
  file.PassOver(k);
  RecordIndex += k;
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

// The user's name where it lies in the record; a name long enough to run
// over the level's bytes is copied first, so the panel and the log show it
// as it was read.
platform::ShortString long_name_as_read;
std::string_view NameAsRead(const std::uint8_t* record) {
  const std::string_view name = userfile::UserRecord::NameViewOf(record);
  if (name.size() < userfile::kSecurityLevelOffset) return name;
  long_name_as_read = name;
  return long_name_as_read.view();
}

// The record, where it lies in the user file's buffer, gets NewLevel, is
// written back in place at once, counted, logged and shown. Called from the
// scan alone, so it is compiled into it.
void ChangeUser(userfile::UserFile& file, std::uint8_t* record) {
  // The panel keeps the name and builds its lines, in the log's words,
  // when it is drawn.
  const std::string_view name = NameAsRead(record);
  if (!QuickMode) {
    KeepRecentChange(name);
    panel_owed = true;
    platform::DrawLater(DrawOwed);
  }
  userfile::UserRecord::SetSecurityLevelOf(record, NewLevel);
  file.WriteCurrent(record);
  if (file.IoStatus != 0) {
    NoteFileFailure(userfile::kUserFileName, RecordWords("cannot write"), file.IoStatus);
    ShowErrorScreen(kErrorWriting);
  }
  ++ChangedCount;
  if (LoggingOn) WriteChangeLine(name);
  if (!QuickMode) {
    count_owed = true;
    platform::DrawLater(DrawOwed);
  }
}

}  // namespace

std::int32_t CloseUserFile() {
  userfile::UserFile& file = UsersFile();
  file.MakeDurable();
  const std::int32_t durable = file.IoStatus;
  file.Close();
  file.Destroy();
  return durable;
}

void ScanUsers() {
  RunStart = support::ReadTimerStamp();
  ResetRecentChanges();
  panel_owed = count_owed = false;
  if (!QuickMode) ShowScanFrames();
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
    NoteFileFailure(userfile::kUserFileName, "cannot open for writing", file.IoStatus);
    ShowErrorScreen(kErrorReading);
  }
  // The copy is whole before the first change; a copy that fails ends the
  // run with nothing changed and nothing logged.
  if (KeepBackup) BackUpUserFile(file);
  WriteOutChangeLogAtEveryEnd();
  UserCount = file.RecordCount();
  ScanUnderWay = true;
  ShowCheckingLine();

  for (;;) {
    // Between two records the screen is whole: a frame may go, and the scan
    // may stop.
    platform::FramePoint();
    EndIfTerminationRequested();
    if (file.AtEnd() || RecordIndex >= UserCount) break;
    if (!QuickMode) ShowProgress(RecordIndex);
    // The record is looked at, and changed, where it lies in the buffer.
    std::uint8_t* record = file.NextInPlace();
    if (record == nullptr) {
      NoteFileFailure(userfile::kUserFileName, RecordWords("cannot read"), file.IoStatus);
      CloseUserFile();
      ShowErrorScreen(kErrorReading);
    }
    if (userfile::UserRecord::SecurityLevelOf(record) == OldLevel) ChangeUser(file, record);
    ++RecordIndex;
    PassOverUnchanged(file);
  }

  // Changes that may not survive a power cut are not reported as made.
  if (const std::int32_t durable = CloseUserFile(); durable != 0) {
    NoteFileFailure(userfile::kUserFileName, "cannot make the changes durable", durable);
    ShowErrorScreen(kErrorWriting);
  }
  RunStop = support::ReadTimerStamp();
  ShowRunTime();
  platform::FramePoint();
  if (LoggingOn) {
    WriteLogSummary();
    CloseChangeLog();
  }
  ShowFinalSummary();
}

}  // namespace kestran::driver
