/*
 * Ends the run on a termination request: the user file is closed, the cause noted with the scan's
 * progress, an open change log finished with a stopped summary, and the program halted.
 */
#include "driver/termination_stop.h"

#include "driver/change_log.h"
#include "driver/number_text.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include <string>
#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "driver/run_counters.h"
#include "driver/user_scan.h"
#include "platform/result_codes.h"

namespace kestran::driver {

std::string HowFarTheScanCame() {
  // RecordIndex counts from 0 and stands at the next record, so it equals the records already
  // passed: at index 3, records 0 to 2 are done.
  return "after " + DecimalText(counters.RecordIndex).str() + " of " + DecimalText(counters.UserCount).str() + " users, " +
         DecimalText(counters.ChangedCount).str() + (settings.DryRun ? " would change" : " changed");
}

// "stopped by SIGTERM after 120431 of 300000 users, 12040 changed"
void NoteStop(int signal_number) {
  std::string what = "stopped by ";
  what += dosrt::TerminationName(signal_number);
  if (counters.ScanUnderWay) {
    what += ' ';
    what += HowFarTheScanCame();
  } else {
    what += " before the scan";
  }
  dosrt::NoteEndCause(what);
}

void EndOnTermination(int signal_number) {
  if (UsersFile().DataFile.open) CloseUserFile();
  NoteStop(signal_number);
  TellOfChangesNotDurable();
  if (counters.ChangeLogOpen) {
    // The block ends as every block does, with the time the run took so far.
    StopTheRunTime();
    WriteStoppedSummary();
    CloseChangeLog();
  }
  // SIGTERM is signal 15, so its exit code is 128 + 15 = 143.
  dosrt::Halt(platform::exit_code::kSignalBase + signal_number);
}

}  // namespace kestran::driver
