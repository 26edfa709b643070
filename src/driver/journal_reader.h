#pragma once
// The journal read back: its whole blocks in file order, a block that a
// kill or a fault left torn passed over, and the runs they make up.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/journal_format.h"
#include "platform/file_result.h"

namespace kestran::driver::journal {

// Every sound block from byte `from` on, in order, through the file
// services; a stretch that holds no block is passed over byte by byte
// until one starts. 0, or the code of a read that failed.
struct BlockScan {
  std::int64_t end_of_last = 0;  // where the last sound block ended
  bool torn = false;             // bytes that are no block were passed over
};
platform::FileResult ForEachBlock(int handle, std::int64_t from, const std::function<void(const Block&)>& visit, BlockScan& scan);

// The last block of the file, read from its end: false when the file does
// not end in a sound block. `bytes` holds it.
bool LastBlock(int handle, std::vector<std::uint8_t>& bytes, Block& block);

// What the journal says of one run.
struct RunSummary {
  std::uint64_t id = 0;
  bool started = false;
  RunStart start;
  bool ended = false;
  RunEnd end;
  std::uint32_t changes = 0;  // change entries, before any taken out
  std::int64_t first_place = -1;
  std::int64_t last_end = 0;  // where its last block ends
  std::uint32_t next_sequence = 0;
};

// Every run of the journal, in the order of their first blocks.
struct Runs {
  std::vector<RunSummary> runs;
  BlockScan scan;
};
platform::FileResult ReadRuns(int handle, Runs& runs);

// One change of a run as the journal last has it.
struct JournaledChange {
  std::uint32_t record = 0;
  std::string name;  // as read: its bytes, without the length byte
};
// The changes of run `id` that were made or may have been (none taken out
// by a later N), by record, each record once.
platform::FileResult ReadChanges(int handle, std::uint64_t id, std::vector<JournaledChange>& changes);

// The most recent run of the journal that changed users and that no
// finished taking-back has taken back; nullptr when there is none.
const RunSummary* LatestToTakeBack(const Runs& runs);

}  // namespace kestran::driver::journal

namespace kestran::driver::journal {

// The record holds the user the journal names: the same name, as read, but
// for the level's two bytes, which a long name runs over.
bool SameUserAt(const std::uint8_t* record, std::string_view journaled_name);

}  // namespace kestran::driver::journal
