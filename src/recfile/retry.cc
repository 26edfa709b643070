#include "recfile/retry.h"

#include "platform/result_codes.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "recfile/engine_settings.h"

namespace kestran::recfile {

namespace {
constexpr int kRetryWaitMs = 500;
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

double TimeOfDaySeconds() {
  platform::DateTime now = platform::Sys().clock->Now();
  return ((now.hour * 3600.0 + now.minute * 60.0) + now.second) + now.hundredths / 100.0;
}

bool TimedOut(double start, std::int16_t limit) {
  // A start later than now means midnight has passed since.
  if (TimeOfDaySeconds() < start) start -= kSecondsPerDay;
  auto elapsed = static_cast<std::int32_t>(TimeOfDaySeconds() - start);
  return elapsed >= static_cast<std::int32_t>(limit);
}

bool IsRetryable(std::int16_t code) {
  using namespace platform::dos;
  return code == kAccessDenied || code == kGeneralFailure || code == kSharingViolation;
}

namespace {
bool Retryable(std::int32_t status) { return IsRetryable(static_cast<std::int16_t>(status)); }
}  // namespace

std::int32_t RetryLoop(const std::function<int()>& attempt, bool with_last_attempt) {
  return RetryLoop(attempt, with_last_attempt, TimeOfDaySeconds());
}

std::int32_t RetryLoop(const std::function<int()>& attempt, bool with_last_attempt, double start) {
  std::int32_t status = 0;
  for (;;) {
    status = attempt();
    if (Retryable(status)) {
      platform::Sys().clock->Sleep(kRetryWaitMs);
      if (with_last_attempt && TimedOut(start, RetryTimeoutSeconds)) {
        // The last attempt is checked: a failure ends the program; success
        // means the data moved, so the transfer reports success.
        platform::CheckIo(attempt());
        status = 0;
      }
    }
    if (!Retryable(status) || TimedOut(start, RetryTimeoutSeconds)) return status;
  }
}

}  // namespace kestran::recfile
