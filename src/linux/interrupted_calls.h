#pragma once
// The file services' answer to a call the system interrupts (EINTR): it is
// made again, at most kInterruptionsInARow times in a row and never once a
// termination request is pending (the program stops instead); beyond that
// the interruption is the call's failure.
#include <cerrno>

#include "dosrt/termination.h"

namespace kestran::linux {

constexpr int kInterruptionsInARow = 32;

// Whether a call that has just failed is made again. errno stays as it was.
inline bool Again(int& interruptions) {
  return errno == EINTR && ++interruptions < kInterruptionsInARow && dosrt::PendingTermination() == 0;
}

// A system call made again while Again says so; its last result.
template <class Call>
auto Retried(Call call) {
  int interruptions = 0;
  auto result = call();
  while (result < 0 && Again(interruptions)) result = call();
  return result;
}

}  // namespace kestran::linux
