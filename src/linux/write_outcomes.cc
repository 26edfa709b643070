#include "linux/write_outcomes.h"

#include <cerrno>
#include <cstring>

#include "dosrt/termination.h"
#include "linux/errno_codes.h"
#include "platform/result_codes.h"

namespace kestran::platform {

namespace {

// As for every other call of the file services.
constexpr int kInterruptionsInARow = 32;

void SetFailure(BatchWrite& write, int code, int error) {
  write.result.outcome = WriteOutcome::kFailed;
  write.result.code = code;
  write.result.reason = std::strerror(error);
}

}  // namespace

void SetWritten(BatchWrite& write) {
  write.result.outcome = WriteOutcome::kWritten;
  write.result.code = 0;
  write.result.done = write.count;
}

void SetFailed(BatchWrite& write, int error) { SetFailure(write, DosCodeForErrno(error, Direction::kWrite), error); }

void SetTookNoMore(BatchWrite& write) { SetFailure(write, dos::kWriteFault, ENOSPC); }

void SetBadPosition(BatchWrite& write) { SetFailure(write, dos::kSeekError, EINVAL); }

// A write of which nothing went is simply not made when the program is to
// stop; one that went part-way fails with the interruption as its reason.
AfterInterruption WhenInterrupted(const BatchWrite& write, int& interruptions) {
  const bool stopping = PendingTermination() != 0;
  if (!stopping && ++interruptions < kInterruptionsInARow) return AfterInterruption::kAgain;
  return stopping && write.result.done == 0 ? AfterInterruption::kNotMade : AfterInterruption::kFailed;
}

}  // namespace kestran::platform
