#include "driver/log_at_every_end.h"

#include "driver/change_log.h"
#include "driver/run_counters.h"
#include "platform/runtime.h"

namespace kestran::driver {

namespace {

platform::ExitHandler next_handler = nullptr;

// First in the exit chain: the lines are on disk before the error trap, the
// console or the crash path do anything else. The changes in a user file
// still open are made durable first, so the log never names one a power cut
// could take away.
void ChangeLogExitHandler() {
  platform::ExitProc = next_handler;  // the next handler runs whatever happens here
  if (UsersFile().DataFile.open) UsersFile().MakeDurable();
  WriteOutChangeLog();
}

}  // namespace

void WriteOutChangeLogAtEveryEnd() {
  next_handler = platform::ExitProc;
  platform::ExitProc = ChangeLogExitHandler;
}

void WriteOutChangeLog() {
  if (ChangeLogOpen) CloseChangeLog();
}

}  // namespace kestran::driver
