#include "driver/log_at_every_end.h"

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "driver/change_log.h"
#include "driver/run_counters.h"
#include "driver/run_time.h"
#include "driver/termination_stop.h"
#include "driver/user_scan.h"
#include "platform/services.h"
#include "recfile/retry.h"
#include "screen/frames.h"

namespace kestran::driver {

namespace {

dosrt::ExitHook exit_hook;

constexpr std::uint64_t kMostBehindNs = 500'000'000;
std::uint64_t written_out_at = 0;

// Before a wait (a lock another holds, a retried transfer) the lines so far
// reach the file: a run killed while it waits leaves a log that names every
// change on disk. A log that the file system keeps no sharing lock on for
// this run is written out at the end alone, so another run's block never
// comes between two parts of this one.
void WriteOutBeforeWait() {
  if (!counters.ChangeLogOpen || !ChangeLog().LogChannel.HeldAlone()) return;
  const recfile::WaitSubject waiting_for = recfile::WaitsNowFor();
  ChangeLog().WriteOut();
  recfile::WaitsAreFor(waiting_for.file, waiting_for.record);
  written_out_at = platform::Sys().clock->CoarseMonotonicNanoseconds();
}

// First in the exit chain: the lines are on disk before the error trap, the
// console or the crash path do anything else. The changes in a user file
// still open are made durable first, so the log never names one a power cut
// could take away unless it says so. A fatal error in mid-scan closes the
// block as a stopped run's, with the error, and standard error says how far
// the scan came.
void ChangeLogExitHandler() {
  exit_hook.HandOn();
  screen::SetBeforeWait(nullptr);
  // The user file is open from the scan's start to its end.
  const bool mid_scan = UsersFile().DataFile.open;
  if (mid_scan) {
    TakeTheLoadsChangesAsTheyStand();
    MakeUserFileDurable();
  }
  if (dosrt::runtime.ErrorAt.Pending() && mid_scan) {
    dosrt::AddToEndCause(", " + HowFarTheScanCame());
    if (counters.ChangeLogOpen) {
      StopTheRunTime();
      WriteStoppedSummary(dosrt::runtime.ExitStatus);
    }
  }
  WriteOutChangeLog();
  TellOfChangesNotDurable();
}

}  // namespace

void WriteOutChangeLogAtEveryEnd() {
  exit_hook.Hook(ChangeLogExitHandler);
  written_out_at = platform::Sys().clock->CoarseMonotonicNanoseconds();
  screen::SetBeforeWait(WriteOutBeforeWait);
}

void KeepChangeLogCurrent() {
  if (!counters.ChangeLogOpen) return;
  if (platform::Sys().clock->CoarseMonotonicNanoseconds() - written_out_at < kMostBehindNs) return;
  WriteOutBeforeWait();
}

void WriteOutChangeLog() {
  if (!counters.ChangeLogOpen) return;
  WriteNotDurableLine();
  CloseChangeLog();
}

}  // namespace kestran::driver
