#include "driver/journal_bound.h"

#include <set>
#include <vector>

#include "driver/journal_reader.h"
#include "platform/result_codes.h"
#include "platform/services.h"

namespace kestran::driver {

namespace {

platform::FileSystem& Files() { return *platform::Sys().files; }

constexpr std::uint8_t kReadWriteAppending = 2 | platform::kOpenAppending;

// The place from which every run is kept: the latest ones whose blocks fit
// in the bound, whole.
std::int64_t CutPlace(const journal::Runs& runs) {
  std::int64_t kept = 0;
  std::int64_t cut = runs.scan.end_of_last;
  for (auto it = runs.runs.rbegin(); it != runs.runs.rend(); ++it) {
    kept += it->last_end - it->first_place;
    if (kept > kJournalKept) break;
    cut = it->first_place;
  }
  return cut;
}

// The blocks of the runs that begin at `cut` or later, into the file `to`.
int CopyRuns(int from, std::int64_t cut, int to) {
  std::set<std::uint64_t> dropped;
  int failed = 0;
  journal::BlockScan scan;
  const int code = journal::ForEachBlock(
      from, 0,
      [&](const journal::Block& block) {
        if (failed != 0) return;
        if (block.place < cut) dropped.insert(block.run);
        if (block.place < cut || dropped.count(block.run) != 0) return;
        const std::uint8_t* bytes = block.entries - journal::kHeaderBytes;
        const auto count =
            static_cast<std::uint32_t>(block.entries_size + journal::kHeaderBytes + journal::kTrailerBytes);
        std::uint32_t done = 0;
        failed = Files().Write(to, bytes, count, done);
        if (failed == 0 && done != count) failed = platform::dos::kWriteFault;
      },
      scan);
  return code != 0 ? code : failed;
}

// A new file beside the journal that nothing stands under yet.
int CreateBeside(const std::string& name, int like, std::string& temporary, int& handle) {
  int code = platform::dos::kFileExists;
  for (int n = 1; n <= 99 && code == platform::dos::kFileExists; ++n) {
    temporary = name + "." + std::to_string(n);
    code = Files().CreateNew(temporary, like, handle);
  }
  return code;
}

int Replace(const std::string& name, int like, std::int64_t cut, int& handle) {
  std::string temporary;
  int copy = -1;
  if (int code = CreateBeside(name, like, temporary, copy)) return code;
  int code = CopyRuns(handle, cut, copy);
  if (code == 0) code = Files().Sync(copy);
  const int closed = Files().Close(copy);
  if (code == 0) code = closed;
  if (code == 0) code = Files().Rename(temporary, name);
  if (code != 0) {
    Files().Remove(temporary);
    return code;
  }
  Files().Close(handle);
  return Files().Open(name, kReadWriteAppending, handle);
}

}  // namespace

int KeepJournalInBound(const std::string& name, int like, int& handle) {
  std::int64_t size = 0;
  if (int code = Files().Size(handle, size)) return code;
  std::vector<std::uint8_t> last;
  journal::Block block;
  const bool ends_whole = size == 0 || journal::LastBlock(handle, last, block);
  if (size <= kJournalBound && ends_whole) return 0;
  journal::Runs runs;
  if (int code = journal::ReadRuns(handle, runs)) return code;
  if (size <= kJournalBound && !runs.scan.torn) return 0;
  return Replace(name, like, size > kJournalBound ? CutPlace(runs) : 0, handle);
}

}  // namespace kestran::driver
