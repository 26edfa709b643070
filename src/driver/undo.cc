/*
 * Takes one journaled run back from start to end: it plans the work, journals it as a run of its
 * own, walks the changes and reports the users left alone. The plan must come first, because it
 * puts the swapped levels into the settings that the screen and the walk then read.
 */
#include "driver/undo.h"

#include <string>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "driver/change_log.h"
#include "driver/journal.h"
#include "driver/log_at_every_end.h"
#include "driver/number_text.h"
#include "driver/progress_bar.h"
#include "driver/progress_screen.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/scan_loop.h"
#include "driver/undo_plan.h"
#include "driver/undo_walk.h"
#include "driver/unfinished_run.h"
#include "driver/user_scan.h"
#include "screen/frames.h"
#include "support/interval_timer.h"

namespace kestran::driver {

namespace {

// "took back 97 of the 99 changes of the run of Saturday ...; 2 users were
// left as they are"
void TellWhatWasLeft(const UndoPlan& plan, const UndoCounts& counts) {
  // The two counts need not add up to the plan's changes: a user already back at the old level is
  // counted in neither.
  if (counts.left_alone == 0) return;
  dosrt::NoteTrouble("took back " + std::to_string(counts.taken_back) + " of the " +
                        std::to_string(plan.changes.size()) + " changes of the run of " +
                        RunDateWords(plan.run.start.when) + "; " + std::to_string(counts.left_alone) +
                        (counts.left_alone == 1 ? " user was" : " users were") + " left as they are");
}

}  // namespace

void TakeBackTheLastRun() {
  BeginTheScan();
  userfile::UserFile& file = OpenUserFileToChange();
  const UndoPlan plan = PlanTheTakingBack(file, JournalHandle());
  StartJournalRun(file, journal::RunKind::kTakingBack, plan.run.id);
  ShowLevels(settings.OldLevelText, settings.NewLevelText, settings.Upgrading);
  if (!settings.QuickMode) ShowScanFrames();
  screen::FramePoint();
  WriteOutChangeLogAtEveryEnd();
  // Set before ScanUnderWay turns true, because from then on a stop note quotes it as the total;
  // the walk also ends at it.
  counters.UserCount = file.RecordCount();
  counters.ScanUnderWay = true;
  ShowCheckingLine();

  const UndoCounts counts = TakeBackTheChanges(file, plan.changes);
  CountOnlyTheUsersLeft(file);
  TellWhatWasLeft(plan, counts);
  FinishTheScan();
}

}  // namespace kestran::driver
