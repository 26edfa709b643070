#include "driver/undo_walk.h"

#include <algorithm>
#include <string>

#include "dosrt/failure_note.h"
#include "driver/journal.h"
#include "driver/log_at_every_end.h"
#include "driver/progress_bar.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/scan_loop.h"
#include "driver/user_scan.h"
#include "screen/cp437.h"
#include "screen/frames.h"
#include "userfile/user_record.h"

namespace kestran::driver {

namespace {

using userfile::UserRecord;
using WriteBack = userfile::UserFile::WriteBack;

std::string Glyphs(std::string_view cp437) {
  std::string text;
  for (char c : cp437) {
    const screen::Utf8Glyph& glyph = screen::Cp437Utf8(static_cast<std::uint8_t>(c));
    text.append(glyph.bytes, glyph.length);
  }
  return text;
}

// "USER 17 (record 17): level now 30, left as it is"
void NameTheUserLeft(const journal::JournaledChange& change, const std::uint8_t* record) {
  std::string words = Glyphs(change.name) + " (record " + std::to_string(change.record + 1) + "): ";
  if (journal::SameUserAt(record, change.name)) {
    words += "level now " + std::to_string(UserRecord::SecurityLevelOf(record));
  } else {
    words += "another user there now (" + Glyphs(UserRecord::NameViewOf(record)) + ")";
  }
  dosrt::NoteReportLine(words + ", left as it is");
}

// The record handed out holds the user the run changed, at the level it gave.
bool AsTheRunLeftIt(const std::uint8_t* record, const journal::JournaledChange& change) {
  return UserRecord::SecurityLevelOf(record) == settings.OldLevel && journal::SameUserAt(record, change.name);
}

// The load's changes still as the run left them, from the one handed out
// (changes[next]) on, journaled in one block before the first is made.
void JournalTheLoad(userfile::UserFile& file, const std::uint8_t* record,
                    const std::vector<journal::JournaledChange>& changes, std::size_t next) {
  const std::int32_t current = counters.RecordIndex;
  const std::int32_t load_end = current + file.RecordsAhead() + 1;
  JournalBegin();
  for (std::size_t i = next; i < changes.size() && changes[i].record < static_cast<std::uint32_t>(load_end); ++i) {
    const auto index = static_cast<std::int32_t>(changes[i].record);
    const std::uint8_t* at = index == current ? record : file.RecordAhead(index - current - 1);
    if (AsTheRunLeftIt(at, changes[i])) JournalChange(index, at);
  }
  JournalWrite();
  journal_detail::journaled_until = load_end;
}

class Walk {
 public:
  Walk(userfile::UserFile& file, const std::vector<journal::JournaledChange>& changes,
       const std::function<void(const std::uint8_t*)>* list = nullptr)
      : file_(file), changes_(changes), list_(list) {
    if (list_ == nullptr) TellTheHeldChangesEnds({&Walk::HeldEnd, this});
  }
  ~Walk() {
    if (list_ == nullptr) TellTheHeldChangesEnds({});
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  UndoCounts Run() {
    for (next_ = 0; next_ < changes_.size(); ++next_) {
      screen::FramePoint();
      KeepChangeLogCurrent();
      EndIfRequested();
      const std::uint8_t* record = HandOut(static_cast<std::int32_t>(changes_[next_].record));
      if (record == nullptr) break;
      if (!TakeBack(record, changes_[next_])) break;
      ++counters.RecordIndex;
    }
    LetOutTheHeldChanges(file_);
    // A request that came while the last take-backs went (some perhaps not
    // handed over) ends the walk as stopped, as it ends a run's scan.
    EndIfRequested();
    return counts_;
  }

 private:
  // A request to stop ends the walk here, the load's changes taken first.
  void EndIfRequested() {
    if (dosrt::PendingTermination() == 0) return;
    LetOutTheHeldChanges(file_);
    EndIfTerminationRequested();
  }

  // The record of index `target`, handed out with RecordIndex at it; the
  // records before it passed over. nullptr when the file ends first.
  const std::uint8_t* HandOut(std::int32_t target) {
    for (;;) {
      const std::int32_t gap = target - counters.RecordIndex;
      const std::int32_t ahead = file_.RecordsAhead();
      if (gap < ahead) {
        const std::uint8_t* record = file_.RecordAhead(gap);
        file_.HandOutAhead(gap);
        counters.RecordIndex = target;
        return record;
      }
      file_.PassOver(ahead);
      counters.RecordIndex += ahead;
      // The load is done with: its take-backs go, or wait for the next
      // load's, and its changes are settled before the next.
      TakeTheLoadsWriteBacks(file_);
      EndIfRequested();
      if (file_.AtEnd() || counters.RecordIndex >= counters.UserCount) return nullptr;
      if (!settings.QuickMode) ShowProgress(counters.RecordIndex);
      const std::uint8_t* record = file_.NextInPlace();
      if (record == nullptr) {
        EndIfRequested();
        if (scan_detail::MetTheShrunkEnd(file_, [](void*) { LetOutTheHeldChanges(UsersFile()); }, nullptr)) {
          return nullptr;
        }
      }
      if (counters.RecordIndex == target) return record;
      ++counters.RecordIndex;
      screen::FramePoint();
    }
  }

  // False when the file no longer holds the record.
  bool TakeBack(const std::uint8_t* record, const journal::JournaledChange& change) {
    if (!settings.QuickMode) ShowProgress(counters.RecordIndex);
    // Back where the run found it already: nothing to do, nothing to tell.
    if (UserRecord::SecurityLevelOf(record) == settings.NewLevel && journal::SameUserAt(record, change.name)) {
      return true;
    }
    if (!AsTheRunLeftIt(record, change)) {
      LeftAlone(change, record);
      return true;
    }
    if (list_ != nullptr) {
      (*list_)(record);
      ++counts_.taken_back;
      return true;
    }
    if (counters.RecordIndex >= journal_detail::journaled_until) JournalTheLoad(file_, record, changes_, next_);
    file_.KeepUnchangedOnReadingAgain(0, std::min<std::uint32_t>(record[0] + 1u, userfile::kSecurityLevelOffset));
    if (file_.HoldsTheLevel()) [[likely]] {
      // Into the load's batch: HeldEnd hears what became of it.
      HoldTheLevel(file_, record, settings.NewLevel);
      return true;
    }
    const WriteBack written = file_.WriteLevel(settings.NewLevel);
    if (written == WriteBack::kGone) return false;
    if (written == WriteBack::kLeftAlone) {
      JournalNotMade(counters.RecordIndex);
      LeftAlone(change, record);
      return true;
    }
    if (written == WriteBack::kFailed) EndOnAFailedWriteBack(file_, record);
    TakeChange(record, counters.RecordIndex);
    ++counts_.taken_back;
    return true;
  }

  void LeftAlone(const journal::JournaledChange& change, const std::uint8_t* record) {
    NameTheUserLeft(change, record);
    ++counts_.left_alone;
  }

  // A held take-back, once the scan took it: written, or left alone (its
  // record read again after a wait was no longer as the run left it).
  static void HeldEnd(void* owner, std::int32_t index, const std::uint8_t* record, WriteBack written) {
    Walk& walk = *static_cast<Walk*>(owner);
    if (written == WriteBack::kWritten) {
      ++walk.counts_.taken_back;
      return;
    }
    // The changes are in record order, one to a record.
    const auto at = std::lower_bound(walk.changes_.begin(), walk.changes_.end(), static_cast<std::uint32_t>(index),
                                     [](const journal::JournaledChange& c, std::uint32_t r) { return c.record < r; });
    if (at != walk.changes_.end()) walk.LeftAlone(*at, record);
  }

  userfile::UserFile& file_;
  const std::vector<journal::JournaledChange>& changes_;
  const std::function<void(const std::uint8_t*)>* list_;
  std::size_t next_ = 0;
  UndoCounts counts_;
};

}  // namespace

UndoCounts TakeBackTheChanges(userfile::UserFile& file, const std::vector<journal::JournaledChange>& changes) {
  // Held and batched as a run's write-backs are.
  HoldTheWalksWriteBacks(file);
  return Walk(file, changes).Run();
}

UndoCounts ListTheChanges(userfile::UserFile& file, const std::vector<journal::JournaledChange>& changes,
                          const std::function<void(const std::uint8_t*)>& list) {
  return Walk(file, changes, &list).Run();
}

}  // namespace kestran::driver
