/*
 * Finds the run to take back in the older and the current journal, reads its changes from
 * whichever of the two holds it, and checks them against the open user file. The swapped levels
 * enter the settings only after those checks. A refusal closes the user file and ends the run on
 * an error screen.
 */
#include "driver/undo_plan.h"

#include <string>

#include "dosrt/failure_note.h"
#include "driver/change_line.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/journal.h"
#include "driver/journal_bound.h"
#include "driver/number_text.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/unfinished_run.h"
#include "driver/user_scan.h"
#include "platform/services.h"

namespace kestran::driver {

namespace {

[[noreturn]] void Refuse(const std::string& why, std::uint8_t kind) {
  dosrt::NoteEndCause(JournalName() + ": " + why);
  CloseUserFile();
  ShowErrorScreen(kind);
}

std::string IdentityWords(const platform::FileIdentity& file) {
  return "device " + std::to_string(file.device) + ", inode " + std::to_string(file.inode);
}

// The journal's run was made on this user file, which still holds every
// record it changed.
void CheckItIsTheUserFiles(userfile::UserFile& file, const UndoPlan& plan) {
  const std::string run = "the run of " + RunDateWords(plan.run.start.when);
  platform::FileIdentity now;
  platform::Sys().files->IdentityOf(file.DataFile.handle, now);
  const platform::FileIdentity& then = plan.run.start.file;
  // An inode number is unique only within its device, so both must match. A copy put in the user
  // file's place usually has another inode and is then refused, even with the same contents.
  if (now.device != then.device || now.inode != then.inode) {
    Refuse(run + " changed another user file (" + IdentityWords(then) + "), not this " +
               std::string(userfile::kUserFileName) + " (" + IdentityWords(now) + "): nothing changed",
           kErrorNotOurs);
  }
  // The journal names records by index, which leads to the same bytes only while the record length
  // is the same.
  if (plan.run.start.record_length != file.RecordLength) {
    Refuse(run + " changed a file of " + std::to_string(plan.run.start.record_length) + "-byte records: nothing changed",
           kErrorNotOurs);
  }
  const std::int32_t records = file.RecordCount();
  // The changes are in record order, so the last one has the highest index and stands for the
  // rest. Indexes count from 0 and the words from 1: index 99 in a file of 99 records is refused
  // as record 100.
  if (!plan.changes.empty() && plan.changes.back().record >= static_cast<std::uint32_t>(records)) {
    Refuse(run + " changed record " + std::to_string(plan.changes.back().record + 1) + ", but " +
               std::string(userfile::kUserFileName) + " now holds " + std::to_string(records) +
               " records: nothing changed",
           kErrorNotOurs);
  }
}

// The run's levels, the other way round.
void TakeTheRunsLevelsSwapped(const journal::RunStart& start) {
  // A run from level 10 to 20 is taken back as one from 20 to 10, which makes Upgrading false.
  settings.OldLevel = start.new_level;
  settings.NewLevel = start.old_level;
  settings.OldLevelText = start.new_text;
  settings.NewLevelText = start.old_text;
  settings.Upgrading = settings.NewLevel > settings.OldLevel;
  // Comes last, because the words of a change are built from the levels set above.
  TakeChangeWordsTail();
}

}  // namespace

namespace {

void ReadRunsOrEnd(int handle, const std::string& name, journal::Runs& runs) {
  if (platform::FileResult read = journal::ReadRuns(handle, runs); !read.ok()) {
    NoteFileFailure(name, "cannot read the journal", read.code(), read);
    CloseUserFile();
    ShowErrorScreen(kErrorReading);
  }
}

// The older journal's runs, then the newer one's, in one list; `older_count`
// of them are the older one's.
journal::Runs ReadBothJournals(int newer, int& older, std::size_t& older_count) {
  journal::Runs runs;
  const std::string older_name = OlderJournalName(JournalName());
  if (platform::Sys().files->Open(older_name, 0, older) == 0) {
    ReadRunsOrEnd(older, older_name, runs);
  } else {
    // Tells PlanTheTakingBack that there is no second handle to close.
    older = -1;
  }
  // Taken before the newer runs are appended, so it marks where they begin in the joined list.
  older_count = runs.runs.size();
  journal::Runs newer_runs;
  ReadRunsOrEnd(newer, JournalName(), newer_runs);
  runs.runs.insert(runs.runs.end(), newer_runs.runs.begin(), newer_runs.runs.end());
  return runs;
}

}  // namespace

UndoPlan PlanTheTakingBack(userfile::UserFile& file, int journal_handle) {
  int older = -1;
  std::size_t older_count = 0;
  const journal::Runs runs = ReadBothJournals(journal_handle, older, older_count);
  const journal::RunSummary* latest = journal::LatestToTakeBack(runs);
  if (latest == nullptr) {
    Refuse(runs.runs.empty() ? "no run to take back: it names none"
                             : "no run to take back: every run it names that changed users is taken back",
           kErrorNoRun);
  }
  UndoPlan plan;
  plan.run = *latest;
  // The pointer's distance from the start of the list is the run's index: with 3 older runs, index
  // 2 is read from the older journal and index 3 from the newer.
  const bool in_older = static_cast<std::size_t>(latest - runs.runs.data()) < older_count;
  journal::ReadChanges(in_older ? older : journal_handle, plan.run.id, plan.changes);
  if (older >= 0) platform::Sys().files->Close(older);
  CheckItIsTheUserFiles(file, plan);
  TakeTheRunsLevelsSwapped(plan.run.start);
  return plan;
}

}  // namespace kestran::driver
