#include "driver/unfinished_log_block.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "driver/change_log.h"
#include "driver/number_text.h"
#include "platform/services.h"
#include "recfile/text_file.h"
#include "support/date_time_text.h"

namespace kestran::driver {

namespace {

platform::FileSystem& Files() { return *platform::Sys().files; }

constexpr std::uint8_t kReadOnly = 0;
constexpr std::uint8_t kAppend = 2;
constexpr std::string_view kDoubleRule =
    "===============================================================================\r\n";
// The most of the log's end that is read to find the block.
constexpr std::int64_t kTailRead = 32ll << 20;

// The run's words, as its own block has them.
struct RunWords {
  std::string header;  // the date line
  std::string tail;    // " was upgraded from 10 to 20."
  std::string direction;
};

RunWords WordsOf(const journal::RunStart& start) {
  RunWords words;
  words.header = std::string(support::DateTextOf(start.when).view()) + "     " +
                 std::string(support::TimeOfDayTextOf(start.when).view()) + "     ";
  // As a run words it: equal levels are a downgrade.
  words.direction = start.new_level > start.old_level ? "upgraded" : "downgraded";
  words.tail = " was " + words.direction + " from " + start.old_text + " to " + start.new_text + ".";
  return words;
}

// The end of the log, as far as kTailRead reaches; empty when it cannot be read.
std::string TailOf(const std::string& name) {
  int handle = -1;
  if (Files().Open(name, kReadOnly, handle) != 0) return {};
  std::int64_t size = 0;
  std::string tail;
  if (Files().Size(handle, size) == 0) {
    const std::int64_t from = std::max<std::int64_t>(0, size - kTailRead);
    tail.resize(static_cast<std::size_t>(size - from));
    const platform::FileResult read = Files().ReadAt(handle, tail.data(), static_cast<std::uint32_t>(tail.size()), from);
    tail.resize(read.ok() ? read.bytes() : 0);
  }
  Files().Close(handle);
  return tail;
}

// How many change lines the run's block holds whole, or -1 when the log's
// last block is not the run's.
long LoggedInTheBlock(const std::string& log, const RunWords& words) {
  std::string needle = "\r\n";
  needle += words.header;
  needle += "\r\n";
  const std::size_t header = log.rfind(needle);
  if (header == std::string::npos) return -1;
  // Another block's rule after the run's own: the run's block is not the last.
  const std::size_t after_rule = header + needle.size() + 81;
  if (after_rule < log.size() && log.find(kDoubleRule, after_rule) != std::string::npos) return -1;
  long lines = 0;
  std::size_t start = header + 2;
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string_view line(log.data() + start, end - start);
    lines += line.ends_with(words.tail);
  }
  return lines;
}

std::string SummaryLine(long count, const journal::RunStart& start, const RunWords& words) {
  if (count == 1) {
    return "1 user was " + words.direction + " from Level " + start.old_text + " to Level " + start.new_text + " Security!";
  }
  return DecimalText(static_cast<std::int32_t>(count)).str() + " users were " + words.direction + " from Level " +
         start.old_text + " to " + start.new_text + " Security!";
}

}  // namespace

void CloseTheUnfinishedBlock(const journal::RunSummary& run, const std::vector<journal::JournaledChange>& changes,
                             const std::vector<bool>& shown) {
  const std::string& name = run.start.log_name;
  if (name.empty()) return;
  const RunWords words = WordsOf(run.start);
  const std::string log = TailOf(name);
  long logged = LoggedInTheBlock(log, words);
  recfile::TextFile file;
  file.Create();
  file.Open(dosrt::ShortString(name), kAppend);
  if (file.IoStatus != 0) {
    file.Destroy();
    return;
  }
  // A line the kill cut short ends here; a block that is not the log's last
  // one is begun again.
  if (!log.empty() && !log.ends_with("\r\n")) file.WriteLine("");
  if (logged < 0) {
    file.WriteLine("");
    file.WriteLine(words.header);
    file.WriteLine(kDoubleRule.substr(0, 79));
    logged = 0;
  }
  long count = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!shown[i]) continue;
    ++count;
    if (static_cast<long>(i) >= logged) file.WriteLine(changes[i].name, words.tail);
  }
  file.WriteLine("The run ended without finishing; the changes above are those the journal and the user file show.");
  file.WriteLine(std::string(79, '-'));
  if (count == 0) file.WriteLine("No users were " + words.direction + "!");
  file.WriteLine(SummaryLine(count, run.start, words));
  file.WriteLine(std::string(79, '-'));
  file.MakeDurable();
  file.Close();
  file.Destroy();
}

}  // namespace kestran::driver
