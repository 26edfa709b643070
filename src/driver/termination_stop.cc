#include "driver/termination_stop.h"

#include "driver/run_counters.h"
#include "driver/user_scan.h"
#include "platform/result_codes.h"
#include "platform/runtime.h"
#include "platform/termination.h"

namespace kestran::driver {

void EndIfTerminationRequested() {
  const int signal_number = platform::PendingTermination();
  if (signal_number == 0) return;
  if (UsersFile().DataFile.open) CloseUserFile();
  platform::Halt(platform::exit_code::kSignalBase + signal_number);
}

}  // namespace kestran::driver
