#include "recfile/retry.h"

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
  void AfterWait(const platform::FileResult& last) {
    if (++count_ != kWaitsBeforeShown || waits.watcher == nullptr || !last.held()) return;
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

platform::FileResult KeepTrying(Attempt attempt, bool with_last_attempt, double start, platform::FileResult result) {
  LongWait long_wait;
  for (;;) {
    screen::WaitMilliseconds(kRetryWaitMs);
    long_wait.AfterWait(result);
    // Every retry gives way to a termination request at its wait, so the
    // caller can end the run: the attempts so far moved nothing, so the
    // transfer is simply not done.
    if (dosrt::PendingTermination() != 0) return result;
    if (with_last_attempt && TimedOut(start, engine.RetryTimeoutSeconds)) {
      // The last attempt is checked: a failure ends the program; success
      // means the data moved, so the transfer reports success.
      dosrt::CheckIo(attempt());
      return {};
    }
    if (TimedOut(start, engine.RetryTimeoutSeconds)) return result;
    result = attempt();
    if (!WorthWaiting(result)) return result;
  }
}

}  // namespace kestran::recfile
