#pragma once
// The retry loop that every engine transfer shares.
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/file_result.h"
#include "platform/result_codes.h"

namespace kestran::recfile {

// One transfer's attempt, borrowed for the length of the loop: nothing is
// copied or allocated, and a call costs one indirect jump.
class Attempt {
 public:
  template <class F>
    requires(std::is_invocable_r_v<platform::FileResult, F&> && !std::is_same_v<std::remove_cvref_t<F>, Attempt>)
  Attempt(F&& attempt)  // NOLINT: any callable stands for an attempt
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(attempt)))),
        call_([](void* object) -> platform::FileResult {
          return (*static_cast<std::remove_reference_t<F>*>(object))();
        }) {}

  platform::FileResult operator()() const { return call_(object_); }

 private:
  void* object_;
  platform::FileResult (*call_)(void*);
};

// What the transfers under way wait for when another program is in the
// way: a record of a file, counted from 1, or the file itself (record 0: its
// open, a log's write). The name lies in the file object's own storage.
struct WaitSubject {
  std::string_view file;
  std::int32_t record = 0;
};
// Set by a file object before a transfer that may wait; two stores.
void WaitsAreFor(std::string_view file, std::int32_t record = 0);
// What the waits are for now, to be set again after a transfer of another
// file made in the middle of a wait.
WaitSubject WaitsNowFor();

// Told when a transfer has waited a second for another program (the wait
// may last up to the time-out), and when that wait is over, however it
// ended: the driver shows the wait, so it never looks like a hang.
class WaitWatcher {
 public:
  virtual ~WaitWatcher() = default;
  virtual void LongWaitBegins(const WaitSubject& subject, int limit_seconds) = 0;
  virtual void LongWaitEnds() = 0;
};
// The watcher of the waits that follow; none (nullptr) tells no one.
void WatchLongWaits(WaitWatcher* watcher);
// No watcher and no subject (the program's reset; tests).
void ResetRetryWaits();

double TimeOfDaySeconds();
bool TimedOut(double start, std::int16_t limit);
// Access denied, a general failure and a sharing violation may clear while
// the program waits.
constexpr bool IsRetryable(std::int16_t code) {
  using namespace platform::dos;
  return code == kAccessDenied || code == kGeneralFailure || code == kSharingViolation;
}
// A retryable code whose refusal will not change (the file's mode, a link
// not followed: the attempt's result says so) is not waited for.
inline bool WorthWaiting(const platform::FileResult& result) {
  return IsRetryable(static_cast<std::int16_t>(result.code())) && !result.final();
}

// The loop after a first retryable result: wait, and try again until the
// time-out, counted from start.
platform::FileResult KeepTrying(Attempt attempt, bool with_last_attempt, double start, platform::FileResult result);

// Runs attempt until it gives a code that is not retryable or the time-out
// has passed (a wait of 500 ms after each retryable code), timed from the
// first retryable code. With a last attempt, a time-out is followed by one
// more attempt with fatal checking. A termination request pending after a
// wait ends the loop with the result of the last attempt, which moved nothing.
// The first attempt is a plain call: a transfer that goes through at once
// costs nothing more, and the clock is read only once a wait begins.
template <class F>
platform::FileResult RetryLoop(F&& attempt, bool with_last_attempt);
// The same loop when its first attempt, made already, gave `first`.
template <class F>
platform::FileResult RetryLoopAfter(platform::FileResult first, F&& attempt, bool with_last_attempt) {
  if (!WorthWaiting(first)) return first;
  return KeepTrying(Attempt(attempt), with_last_attempt, TimeOfDaySeconds(), std::move(first));
}
template <class F>
platform::FileResult RetryLoop(F&& attempt, bool with_last_attempt) {
  return RetryLoopAfter(attempt(), attempt, with_last_attempt);
}
// The same, timed from a start the caller has already taken.
template <class F>
platform::FileResult RetryLoop(F&& attempt, bool with_last_attempt, double start) {
  platform::FileResult first = attempt();
  if (!WorthWaiting(first)) return first;
  return KeepTrying(Attempt(attempt), with_last_attempt, start, std::move(first));
}

}  // namespace kestran::recfile
