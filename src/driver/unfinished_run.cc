#include "driver/unfinished_run.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "driver/journal_format.h"
#include "driver/journal.h"
#include "driver/journal_reader.h"
#include "driver/number_text.h"
#include "driver/unfinished_log_block.h"
#include "platform/file_system.h"
#include "platform/services.h"
#include "support/date_time_text.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace kestran::driver {

namespace {

platform::FileSystem& Files() { return *platform::Sys().files; }

// Whether the journal's last block ends a run: only then is nothing to tell.
bool EndsARun(int handle) {
  std::vector<std::uint8_t> bytes;
  journal::Block block;
  if (!journal::LastBlock(handle, bytes, block)) return false;
  struct Finds : journal::EntryVisitor {
    bool end = false;
    void End(const journal::RunEnd&) override { end = true; }
  } finds;
  journal::ReadEntries(block, finds);
  return finds.end;
}

// The records of the user file, read in windows of whole records as the
// changes ask for them in order.
class RecordsOnDisk {
 public:
  explicit RecordsOnDisk(int handle) : handle_(handle), window_(kRecords * userfile::kUserRecordLength) {}
  // The record, or nullptr when the file does not hold it whole.
  const std::uint8_t* At(std::uint32_t record) {
    if (record < first_ || record >= first_ + held_) {
      first_ = record;
      const std::int64_t place = std::int64_t{record} * userfile::kUserRecordLength;
      const platform::FileResult read =
          Files().ReadAt(handle_, window_.data(), static_cast<std::uint32_t>(window_.size()), place);
      held_ = read.ok() ? read.bytes() / userfile::kUserRecordLength : 0;
      if (held_ == 0) return nullptr;
    }
    return window_.data() + std::size_t{record - first_} * userfile::kUserRecordLength;
  }

 private:
  static constexpr std::uint32_t kRecords = 208;
  int handle_;
  std::vector<std::uint8_t> window_;
  std::uint32_t first_ = 0;
  std::uint32_t held_ = 0;
};

// Which of the run's changes the user file still shows: the same user at
// the level the run gave.
std::vector<bool> ChangesOnDisk(int user_file, const journal::RunSummary& run,
                                const std::vector<journal::JournaledChange>& changes) {
  RecordsOnDisk disk(user_file);
  std::vector<bool> shown(changes.size(), false);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::uint8_t* record = disk.At(changes[i].record);
    if (record == nullptr) break;
    shown[i] = userfile::UserRecord::SecurityLevelOf(record) == run.start.new_level &&
               journal::SameUserAt(record, changes[i].name);
  }
  return shown;
}

// The run's end as a later run found it, in a block of that run's own.
void EndTheRun(int handle, const journal::RunSummary& run, std::uint32_t changed) {
  journal::BlockWriter block;
  block.Begin(run.id, run.next_sequence);
  journal::RunEnd end;
  end.how = journal::EndHow::kNotAtAll;
  end.changed = changed;
  block.End(end);
  std::size_t count = 0;
  const std::uint8_t* bytes = block.Finish(count);
  Files().Write(handle, bytes, static_cast<std::uint32_t>(count));
}

}  // namespace

std::string RunDateWords(const platform::DateTime& when) {
  std::string time(support::TimeOfDayTextOf(when).view());
  if (!time.empty() && time[0] == ' ') time.erase(0, 1);
  return std::string(support::DateTextOf(when).view()) + " " + time;
}

namespace {

constexpr std::uint8_t kReadOnly = 0;
constexpr std::uint8_t kReadWriteAppending = 2 | platform::kOpenAppending;

// The journal's last run, when it is unfinished, told and ended, from the
// user file as it stands.
void TellOfTheLastRun(int journal_handle) {
  std::int64_t size = 0;
  if (Files().Size(journal_handle, size) != 0 || size == 0 || EndsARun(journal_handle)) return;
  journal::Runs runs;
  if (journal::ReadRuns(journal_handle, runs) != 0) return;
  // The run whose block is the journal's last.
  const journal::RunSummary* last = nullptr;
  for (const journal::RunSummary& run : runs.runs) {
    if (last == nullptr || run.last_end > last->last_end) last = &run;
  }
  if (last == nullptr || last->ended || !last->started) return;
  std::vector<journal::JournaledChange> changes;
  if (journal::ReadChanges(journal_handle, last->id, changes) != 0) return;
  // Opened only now: most runs find the last one finished, and on a file
  // server each open is several of the server's round trips.
  int user_file = -1;
  if (Files().Open(userfile::kUserFileName, kReadOnly, user_file) != 0) return;
  const std::vector<bool> shown = ChangesOnDisk(user_file, *last, changes);
  Files().Close(user_file);
  const auto count = static_cast<std::int32_t>(std::count(shown.begin(), shown.end(), true));
  const bool taking_back = last->start.kind == journal::RunKind::kTakingBack;
  const std::string users = DecimalText(count).str() + (count == 1 ? " user" : " users");
  dosrt::NoteReportLine("the " + std::string(taking_back ? "taking back" : "run") + " of " +
                           RunDateWords(last->start.when) + " ended without finishing: " + users +
                           (taking_back ? " changed back; kestran --undo finishes it"
                                        : " changed; kestran --undo takes it back"));
  CloseTheUnfinishedBlock(*last, changes, shown);
  EndTheRun(journal_handle, *last, static_cast<std::uint32_t>(count));
}

}  // namespace

void TellOfAnUnfinishedRun() {
  int journal_handle = -1;
  if (Files().Open(JournalName(), kReadWriteAppending, journal_handle) != 0) return;
  TellOfTheLastRun(journal_handle);
  Files().Close(journal_handle);
}

}  // namespace kestran::driver
