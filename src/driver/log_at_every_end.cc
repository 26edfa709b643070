#include "driver/log_at_every_end.h"

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "driver/change_log.h"
#include "driver/run_counters.h"
#include "driver/run_time.h"
#include "driver/termination_stop.h"
#include "driver/user_scan.h"

namespace kestran::driver {

namespace {

platform::ExitHook exit_hook;

// First in the exit chain: the lines are on disk before the error trap, the
// console or the crash path do anything else. The changes in a user file
// still open are made durable first, so the log never names one a power cut
// could take away unless it says so. A fatal error in mid-scan closes the
// block as a stopped run's, with the error, and standard error says how far
// the scan came.
void ChangeLogExitHandler() {
  exit_hook.HandOn();
  // The user file is open from the scan's start to its end.
  const bool mid_scan = UsersFile().DataFile.open;
  if (mid_scan) {
    TakeTheLoadsChangesAsTheyStand();
    MakeUserFileDurable();
  }
  if (platform::runtime.ErrorAt.Pending() && mid_scan) {
    platform::AddToEndCause(", " + HowFarTheScanCame());
    if (counters.ChangeLogOpen) {
      StopTheRunTime();
      WriteStoppedSummary(platform::runtime.ExitStatus);
    }
  }
  WriteOutChangeLog();
  TellOfChangesNotDurable();
}

}  // namespace

void WriteOutChangeLogAtEveryEnd() {
  exit_hook.Hook(ChangeLogExitHandler);
}

void WriteOutChangeLog() {
  if (!counters.ChangeLogOpen) return;
  WriteNotDurableLine();
  CloseChangeLog();
}

}  // namespace kestran::driver
