#include "recfile/retry.h"

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "recfile/engine_settings.h"
#include "screen/frames.h"

namespace kestran::recfile {

namespace {
constexpr int kRetryWaitMs = 500;
constexpr double kSecondsPerDay = 86400.0;
// A wait is shown once it has lasted this long.
constexpr int kWaitsBeforeShown = 1000 / kRetryWaitMs;

struct Waits {
  WaitWatcher* watcher = nullptr;
  WaitSubject subject;
};
Waits waits;

// Tells the watcher of a wait that has gone on a second, and of its end
// when the loop is left, whichever way (a run-time error of the last
// attempt included).
class LongWait {
 public:
  LongWait() = default;
  LongWait(const LongWait&) = delete;
  LongWait& operator=(const LongWait&) = delete;
  ~LongWait() {
    if (told_ != nullptr) told_->LongWaitEnds();
  }
  // Only a refusal another program is behind is a wait for it.
  void AfterWait() {
    if (++count_ != kWaitsBeforeShown || waits.watcher == nullptr || !platform::SystemReasonIsHeld()) return;
    told_ = waits.watcher;
    told_->LongWaitBegins(waits.subject, engine.RetryTimeoutSeconds);
  }

 private:
  int count_ = 0;
  WaitWatcher* told_ = nullptr;
};

}  // namespace

void WaitsAreFor(std::string_view file, std::int32_t record) { waits.subject = {file, record}; }

WaitSubject WaitsNowFor() { return waits.subject; }

void WatchLongWaits(WaitWatcher* watcher) { waits.watcher = watcher; }

void ResetRetryWaits() { waits = {}; }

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

std::int32_t KeepTrying(Attempt attempt, bool with_last_attempt, double start,
                        std::int32_t status) {
  LongWait long_wait;
  for (;;) {
    platform::WaitMilliseconds(kRetryWaitMs);
    long_wait.AfterWait();
    // Every retry gives way to a termination request at its wait, so the
    // caller can end the run: the attempts so far moved nothing, so the
    // transfer is simply not done.
    if (platform::PendingTermination() != 0) return status;
    if (with_last_attempt && TimedOut(start, engine.RetryTimeoutSeconds)) {
      // The last attempt is checked: a failure ends the program; success
      // means the data moved, so the transfer reports success.
      platform::CheckIo(attempt());
      return 0;
    }
    if (TimedOut(start, engine.RetryTimeoutSeconds)) return status;
    status = attempt();
    if (!WorthWaiting(status)) return status;
  }
}

}  // namespace kestran::recfile
