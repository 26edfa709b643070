/*
 * Walks the journal through a sliding window and builds answers from the blocks found.
 * ForEachBlock does the walking; ReadRuns folds the blocks into one summary per run id, and
 * ReadChanges walks the file again for a single run to settle what became of each record.
 * LastBlock avoids the walk by starting from the file's end. LatestToTakeBack works on what
 * ReadRuns gathered, and SameUserAt checks a journaled name against a record.
 */
#include "driver/journal_reader.h"

#include <algorithm>
#include <set>

#include "platform/services.h"
#include "userfile/user_record.h"

namespace kestran::driver::journal {

namespace {

platform::FileSystem& Files() { return *platform::Sys().files; }

constexpr std::size_t kChunk = 2 * kLargestBlock;

}  // namespace

platform::FileResult ForEachBlock(int handle, std::int64_t from, const std::function<void(const Block&)>& visit, BlockScan& scan) {
  // With 3 MiB of window and a refill only when less than 1 MiB is left, each refill asks for more
  // than 2 MiB, and a block of the largest size always fits whole.
  std::vector<std::uint8_t> window(kChunk + kLargestBlock);
  std::size_t held = 0;      // bytes of the window that hold the file
  std::int64_t base = from;  // the file's place of window[0]
  bool at_end = false;
  scan = BlockScan{from, false};
  for (std::size_t at = 0;;) {
    // Keep a largest block's worth ahead, or the file's end.
    if (!at_end && held - at < kLargestBlock) {
      // The unread rest moves to the front, and base moves on by the same amount, so base + at
      // still names the same place in the file. The ranges may overlap, hence memmove.
      std::memmove(window.data(), window.data() + at, held - at);
      base += static_cast<std::int64_t>(at);
      held -= at;
      at = 0;
      const auto want = static_cast<std::uint32_t>(window.size() - held);
      platform::FileResult read =
          Files().ReadAt(handle, window.data() + held, want, base + static_cast<std::int64_t>(held));
      if (!read.ok()) return read;
      held += read.bytes();
      // A short read counts as the end of the file, and no refill follows it.
      at_end = read.bytes() < want;
    }
    if (at >= held) return {};
    if (const std::size_t size = SoundBlockAt(window.data() + at, held - at)) {
      // The block points into the window, which the next refill shifts, so visit must copy
      // whatever it wants to keep.
      visit(BlockFrom(window.data() + at, base + static_cast<std::int64_t>(at)));
      at += size;
      scan.end_of_last = base + static_cast<std::int64_t>(at);
      continue;
    }
    // The length found in a damaged stretch cannot be relied on for a jump, so the search moves
    // one byte. torn stays set even when sound blocks follow, while end_of_last still marks the
    // end of the last of them.
    scan.torn = true;
    ++at;
  }
}

// The closing length leads back to the block's start: in a file of 1000 bytes whose last four say
// 33, the block is read from 967. The block points into `bytes`, so the caller must leave that
// vector alone while using it.
bool LastBlock(int handle, std::vector<std::uint8_t>& bytes, Block& block) {
  std::int64_t size = 0;
  if (!Files().Size(handle, size).ok() || size < static_cast<std::int64_t>(kHeaderBytes + kTrailerBytes)) return false;
  std::uint8_t tail[4];
  if (platform::FileResult read = Files().ReadAt(handle, tail, 4, size - 4); !read.ok() || read.bytes() != 4) {
    return false;
  }
  // The top byte is made unsigned before its shift, since 128 or more shifted by 24 does not fit
  // an int.
  const std::uint32_t total = static_cast<std::uint32_t>(tail[0] | tail[1] << 8 | tail[2] << 16) |
                              static_cast<std::uint32_t>(tail[3]) << 24;
  if (total < kHeaderBytes + kTrailerBytes || total > kLargestBlock || total > size) return false;
  bytes.resize(total);
  if (platform::FileResult read = Files().ReadAt(handle, bytes.data(), total, size - total);
      !read.ok() || read.bytes() != total) {
    return false;
  }
  if (SoundBlockAt(bytes.data(), total) != total) return false;
  block = BlockFrom(bytes.data(), size - total);
  return true;
}

namespace {

// Gathers what each block says of its run.
class SummaryVisitor : public EntryVisitor {
 public:
  explicit SummaryVisitor(RunSummary& run) : run_(run) {}
  void Start(const RunStart& start) override {
    run_.started = true;
    run_.start = start;
  }
  void Change(std::uint32_t, std::string_view) override { ++run_.changes; }
  void End(const RunEnd& end) override {
    run_.ended = true;
    run_.end = end;
  }

 private:
  RunSummary& run_;
};

}  // namespace

platform::FileResult ReadRuns(int handle, Runs& runs) {
  runs.runs.clear();
  // Run id to position in runs.runs. Positions stay right when the vector grows and moves its
  // elements; pointers would not, which is also why the visitor's reference lives for one block
  // only.
  std::map<std::uint64_t, std::size_t> index;
  return ForEachBlock(
      handle, 0,
      [&](const Block& block) {
        auto [it, fresh] = index.try_emplace(block.run, runs.runs.size());
        if (fresh) {
          runs.runs.emplace_back();
          runs.runs.back().id = block.run;
          runs.runs.back().first_place = block.place;
        }
        RunSummary& run = runs.runs[it->second];
        SummaryVisitor visitor(run);
        ReadEntries(block, visitor);
        run.last_end = block.place + static_cast<std::int64_t>(block.entries_size + kHeaderBytes + kTrailerBytes);
        // The number after the highest seen: blocks 0, 1 and 2 leave 3.
        run.next_sequence = std::max(run.next_sequence, block.sequence + 1);
      },
      runs.scan);
}

namespace {

// A change or a taking out of one, in the order the journal has them.
struct Mention {
  std::uint32_t record;
  // Breaks ties in the sort, since std::sort does not keep equal records in their order.
  std::uint32_t order;
  bool made;
  std::string name;
};

class ChangeVisitor : public EntryVisitor {
 public:
  explicit ChangeVisitor(std::vector<Mention>& mentions) : mentions_(mentions) {}
  void Change(std::uint32_t record, std::string_view name) override {
    mentions_.push_back({record, Next(), true, std::string(name)});
  }
  void NotMade(std::uint32_t record) override { mentions_.push_back({record, Next(), false, {}}); }

 private:
  std::uint32_t Next() { return static_cast<std::uint32_t>(mentions_.size()); }
  std::vector<Mention>& mentions_;
};

}  // namespace

// When a read fails, `changes` still gets what was gathered before the failure, so the result must
// be checked before the list is taken as complete.
platform::FileResult ReadChanges(int handle, std::uint64_t id, std::vector<JournaledChange>& changes) {
  std::vector<Mention> mentions;
  BlockScan scan;
  platform::FileResult read = ForEachBlock(
      handle, 0,
      [&](const Block& block) {
        if (block.run != id) return;
        ChangeVisitor visitor(mentions);
        ReadEntries(block, visitor);
      },
      scan);
  // By record; of the mentions of one record the last one stands.
  std::sort(mentions.begin(), mentions.end(), [](const Mention& a, const Mention& b) {
    return a.record != b.record ? a.record < b.record : a.order < b.order;
  });
  changes.clear();
  for (std::size_t i = 0; i < mentions.size(); ++i) {
    // Only the last mention of a record gets past this line. For record 7, a change then a NotMade
    // gives nothing; a further change after them gives one entry, with the latest name.
    if (i + 1 < mentions.size() && mentions[i + 1].record == mentions[i].record) continue;
    if (mentions[i].made) changes.push_back({mentions[i].record, std::move(mentions[i].name)});
  }
  return read;
}

// The taken-back ids are gathered first because a taking-back comes later in the journal than its
// run. With runs A and B and a finished taking-back of B, the answer is A; had it been stopped, B
// would still be returned. The pointer is into `runs` and lasts as long as its vector is
// unchanged.
const RunSummary* LatestToTakeBack(const Runs& runs) {
  std::set<std::uint64_t> taken_back;
  for (const RunSummary& run : runs.runs) {
    if (run.started && run.start.kind == RunKind::kTakingBack && run.ended && run.end.how == EndHow::kDone) {
      taken_back.insert(run.start.takes_back);
    }
  }
  for (auto it = runs.runs.rbegin(); it != runs.runs.rend(); ++it) {
    if (!it->started || it->start.kind != RunKind::kRun || it->changes == 0) continue;
    if (taken_back.count(it->id) == 0) return &*it;
  }
  return nullptr;
}

}  // namespace kestran::driver::journal

namespace kestran::driver::journal {

// Equal lengths are required first, so the loop stays within both names. A name too short to reach
// the level's bytes is compared in full.
bool SameUserAt(const std::uint8_t* record, std::string_view journaled_name) {
  if (record[0] != journaled_name.size()) return false;
  // Byte k of the record is byte k - 1 of the name.
  constexpr std::size_t kLevel = userfile::kSecurityLevelOffset - 1;
  for (std::size_t i = 0; i < journaled_name.size(); ++i) {
    if (i == kLevel || i == kLevel + 1) continue;
    if (record[i + 1] != static_cast<std::uint8_t>(journaled_name[i])) return false;
  }
  return true;
}

}  // namespace kestran::driver::journal
