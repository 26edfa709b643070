#include "driver/progress_lines.h"

#include <string>

#include "dosrt/failure_note.h"
#include "driver/run_counters.h"
#include "platform/process.h"

namespace kestran::driver {

namespace progress_detail {
ProgressLines lines;
}  // namespace progress_detail

namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kFirstAfterNs = 2 * kNsPerSecond;
constexpr std::uint64_t kEveryNs = 3 * kNsPerSecond;

}  // namespace

void ResetProgressLines() { progress_detail::lines = {}; }

void StartProgressLines() {
  using progress_detail::lines;
  platform::Services& sys = platform::Sys();
  lines.on = !sys.display->ShowsTheScreen() && sys.error_output_fd >= 0 &&
             sys.process->IsTerminal(sys.error_output_fd);
  lines.next_ns = sys.clock->CoarseMonotonicNanoseconds() + kFirstAfterNs;
}

void progress_detail::WriteProgressLine(std::uint64_t now_ns) {
  lines.next_ns = now_ns + kEveryNs;
  // A terminal made large enough again shows the screen from then on.
  if (platform::Sys().display->ShowsTheScreen()) return;
  const std::int64_t total = counters.UserCount;
  const std::int64_t done = counters.RecordIndex;
  const std::int64_t percent = total > 0 ? done * 100 / total : 100;
  dosrt::WriteNoticeLine(std::to_string(done) + " of " + std::to_string(total) + " users checked, " +
                            std::to_string(counters.ChangedCount) + " changed (" + std::to_string(percent) + " %)");
}

}  // namespace kestran::driver
