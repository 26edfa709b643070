#include "driver/dry_run.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "driver/bytes_over.h"
#include "driver/count_limit.h"
#include "driver/direction_word.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/journal.h"
#include "driver/number_text.h"
#include "driver/program.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/scan_loop.h"
#include "driver/termination_stop.h"
#include "driver/undo_plan.h"
#include "driver/undo_walk.h"
#include "driver/user_file_backup.h"
#include "driver/user_scan.h"
#include "platform/services.h"
#include "screen/cp437.h"
#include "userfile/user_record.h"

namespace kestran::driver {

namespace {

constexpr std::uint8_t kOpenRead = 0;  // the access part of the open mode: reading only

// The list as it goes to standard output, in large writes.
class ListOutput {
 public:
  explicit ListOutput(int fd) : fd_(fd) { text_.reserve(kFlushAt + 512); }
  void Add(std::string_view text) {
    text_ += text;
    if (text_.size() >= kFlushAt) Flush();
  }
  void AddGlyphs(std::string_view cp437) {
    for (char c : cp437) {
      const screen::Utf8Glyph& glyph = screen::Cp437Utf8(static_cast<std::uint8_t>(c));
      text_.append(glyph.bytes, glyph.length);
    }
  }
  // A list that cannot be written is told on standard error once; the run
  // itself has changed nothing and ends as it would. A reader that went away
  // (| head -1) has seen what it wanted: nothing more is listed or told.
  void Flush() {
    int failure = fd_ < 0 || reader_gone_ ? 0 : platform::Sys().process->WriteHandle(fd_, text_);
    text_.clear();
    if (failure == 0) return;
    if (platform::ReaderWentAway(failure)) {
      reader_gone_ = true;
    } else {
      TellOfLostOutput(failure);
    }
  }
  bool ReaderGone() const { return reader_gone_; }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  int fd_;
  std::string text_;
  bool reader_gone_ = false;
};

void AddUserLine(ListOutput& out, const std::uint8_t* record) {
  out.Add(DecimalText(counters.RecordIndex + 1));
  out.Add("\t");
  out.AddGlyphs(userfile::UserRecord::NameViewOf(record));
  out.Add("\t");
  out.Add(settings.OldLevelText);
  out.Add("\t");
  out.Add(settings.NewLevelText);
  out.Add("\n");
}

// The dry run's side of the walk: each match listed; a reader that went
// away ends the walk, and what is listed goes out before the run ends.
struct ListSteps {
  void BetweenRecords() {}
  void BetweenMatches() {}
  void BeforeRecord() {}
  bool Match(userfile::UserFile&, const std::uint8_t* record) {
    ++counters.ChangedCount;
    AddUserLine(out, record);
    // No one reads the rest of the list.
    return !out.ReaderGone();
  }
  void AfterLoad(userfile::UserFile&) {}
  void BeforeEnd() { out.Flush(); }
  ListOutput& out;
};

void AddCountLine(ListOutput& out, std::string_view what) {
  out.Add(DecimalText(counters.ChangedCount) + " of " + DecimalText(counters.UserCount) + " users would be " + DirectionWord() +
          " from " + settings.OldLevelText + " to " + settings.NewLevelText + what);
}

// What --undo would take back: the journal is only read, and the users it
// would leave alone are named on standard error as the taking-back names them.
void ListWouldBeTakenBack(userfile::UserFile& file, ListOutput& out) {
  int journal = -1;
  if (platform::Sys().files->Open(JournalName(), kOpenRead, journal) != 0) {
    dosrt::NoteEndCause(JournalName() + ": no run to take back: it names none");
    CloseUserFile();
    ShowErrorScreen(kErrorNoRun);
  }
  const UndoPlan plan = PlanTheTakingBack(file, journal);
  platform::Sys().files->Close(journal);
  counters.UserCount = file.RecordCount();
  counters.ScanUnderWay = true;
  ListTheChanges(file, plan.changes, [&](const std::uint8_t* record) {
    ++counters.ChangedCount;
    AddUserLine(out, record);
  });
  CloseUserFile();
  AddCountLine(out, ".\n");
  out.Flush();
}

}  // namespace

void ListWouldBeChanges() {
  ListOutput out(platform::Sys().text_output_fd);
  userfile::UserFile& file = UsersFile();
  file.Create();
  file.Open(userfile::kUserFileName, false, kOpenRead);
  if (file.IoStatus != 0) {
    // Retries that a termination request cut short end the run as a request.
    EndIfTerminationRequested();
    NoteFileFailure(userfile::kUserFileName, "cannot open for reading", file.IoStatus, file.IoReason);
    ShowErrorScreen(kErrorReading);
  }
  RefuseMoreUsersThanCounted(file);
  if (settings.Undo) {
    ListWouldBeTakenBack(file, out);
    return;
  }
  counters.UserCount = file.RecordCount();
  TellOfBytesOver(file);
  counters.ScanUnderWay = true;

  ListSteps steps{out};
  ScanRecords(file, steps);
  CountOnlyTheUsersLeft(file);
  CloseUserFile();
  if (out.ReaderGone()) return;

  AddCountLine(out, ".\n");
  if (settings.KeepBackup) out.Add("A backup would go to " + BackupPlace() + " (a dry run makes none).\n");
  out.Flush();
}

}  // namespace kestran::driver
