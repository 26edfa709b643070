#pragma once
// The results of a batch's writes as both ways of writing set them: the DOS
// code and the system's words of a failure, and what an interrupted attempt
// leads to under the rule for interruptions (made again a bounded number of
// times in a row, never once a termination request is pending).
#include <cstdint>

#include "platform/file_system.h"

namespace kestran::linux {

void SetWritten(platform::BatchWrite& write);
// The write failed with errno `error` after result.done bytes went.
void SetFailed(platform::BatchWrite& write, int error);
// The file system took none of what was left: a full disk, as far as anyone
// can tell.
void SetTookNoMore(platform::BatchWrite& write);
// A write at a place before the file's start.
void SetBadPosition(platform::BatchWrite& write);

// What an attempt the system interrupted (EINTR, EAGAIN) leads to; the
// count is the write's interruptions in a row.
enum class AfterInterruption : std::uint8_t { kAgain, kNotMade, kFailed };
AfterInterruption WhenInterrupted(const platform::BatchWrite& write, int& interruptions);

}  // namespace kestran::linux
