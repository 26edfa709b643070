#include "linux/write_outcomes.h"

#include <cerrno>
#include <cstring>

#include "dosrt/termination.h"
#include "linux/errno_codes.h"
#include "platform/result_codes.h"

namespace kestran::linux {

namespace {

// As for every other call of the file services.
constexpr int kInterruptionsInARow = 32;

void SetFailure(platform::BatchWrite& write, int code, int error) {
  write.result.outcome = platform::WriteOutcome::kFailed;
  write.result.code = code;
  write.result.reason = std::strerror(error);
}

}  // namespace

void SetWritten(platform::BatchWrite& write) {
  write.result.outcome = platform::WriteOutcome::kWritten;
  write.result.code = 0;
  write.result.done = write.count;
}

void SetFailed(platform::BatchWrite& write, int error) { SetFailure(write, DosCodeForErrno(error, Direction::kWrite), error); }

void SetTookNoMore(platform::BatchWrite& write) { SetFailure(write, platform::dos::kWriteFault, ENOSPC); }

void SetBadPosition(platform::BatchWrite& write) { SetFailure(write, platform::dos::kSeekError, EINVAL); }

// A write of which nothing went is simply not made when the program is to
// stop; one that went part-way fails with the interruption as its reason.
AfterInterruption WhenInterrupted(const platform::BatchWrite& write, int& interruptions) {
  const bool stopping = dosrt::PendingTermination() != 0;
  if (!stopping && ++interruptions < kInterruptionsInARow) return AfterInterruption::kAgain;
  return stopping && write.result.done == 0 ? AfterInterruption::kNotMade : AfterInterruption::kFailed;
}

}  // namespace kestran::linux
