#pragma once
// How far a long run is, where no screen shows it (standard output a pipe or
// a file, TERM=dumb, a terminal too small): a short line on standard error
// every few seconds once the run has taken two, but only when standard error
// is a terminal, so nothing of it ever lands in a pipe or a file.
#include <cstdint>

#include "platform/services.h"

namespace kestran::driver {

// The scan begins: whether lines go at all, and when the first one is due.
void StartProgressLines();
// No lines due (the program's reset).
void ResetProgressLines();

namespace progress_detail {
struct ProgressLines {
  bool on = false;
  std::uint64_t next_ns = 0;  // on the coarse monotonic clock
};
extern ProgressLines lines;
void WriteProgressLine(std::uint64_t now_ns);
}  // namespace progress_detail

// Between two loads of the scan: a line when one is due. Next to nothing
// when none goes.
inline void ProgressLinePoint() {
  using progress_detail::lines;
  if (!lines.on) return;
  const std::uint64_t now = platform::Sys().clock->CoarseMonotonicNanoseconds();
  if (now >= lines.next_ns) progress_detail::WriteProgressLine(now);
}

}  // namespace kestran::driver
