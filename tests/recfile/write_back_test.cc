// What a write-back of a user's level does beside other programs and on a
// file system that fails part-way: only the level's two bytes go back; it is
// whole or not at all; after a wait the record is read again under its
// lock; and a file another program shortened is never made longer.
#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <span>
#include <tuple>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "engine_fixture.h"
#include "fakes/other_process_locks.h"
#include "recfile/record_file.h"
#include "userfile/user_file.h"

namespace kestran::recfile {
namespace {

using fakes::LockingProcess;
using testing::EngineTest;
using testing::RecordBytes;
using testing::ReleasingClock;
using userfile::UserFile;
using WriteBack = UserFile::WriteBack;

constexpr int kRecord = 315;
constexpr int kLevelAt = 114;
constexpr int kCounterAt = 200;

std::string WithWord(std::string bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
  return bytes;
}

std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// `count` users; those in `matches` of level 10, the others of level 5.
std::string Users(int count, const std::vector<int>& matches) {
  std::string all;
  for (int k = 0; k < count; ++k) {
    const bool match = std::find(matches.begin(), matches.end(), k) != matches.end();
    all += WithWord(RecordBytes(k), kLevelAt, match ? 10 : 5);
  }
  return all;
}

class WriteBackTest : public EngineTest {
 protected:
  WriteBackTest() { sys.services.clock = &clock; }
  ~WriteBackTest() override { dosrt::ResetFailureNotes(); }

  void Open(const std::string& bytes) {
    sys.dir.Write("OVUSERS.DAT", bytes);
    file.Create();
    file.Open("OVUSERS.DAT", false, OpenReadWrite);
    ASSERT_EQ(file.IoStatus, 0);
    users = file.RecordCount();
  }
  // Hands out records up to and including record k (from 0).
  void ReadTo(int k) {
    for (int i = 0; i <= k; ++i) ASSERT_NE(file.NextInPlace(), nullptr) << i;
  }
  std::string Path() const { return sys.dir.path() + "/OVUSERS.DAT"; }
  std::string OnDisk() const { return sys.dir.Read("OVUSERS.DAT"); }
  // Changes bytes of the file as another program does.
  void PutOnDisk(std::size_t at, std::uint16_t value) const { sys.dir.Write("OVUSERS.DAT", WithWord(OnDisk(), at, value)); }
  std::uint16_t BufferedLevel() const {
    return WordAt(std::string(reinterpret_cast<const char*>(file.Buffer) + (file.CurrentIndex - 1) * kRecord, kRecord),
                  kLevelAt);
  }

  ReleasingClock clock;
  UserFile file;
  std::int32_t users = 0;
};

// The write-backs that go to the system (as a batch of one under the
// load's lock), on each way of writing a batch.
class WriteBackWays : public WriteBackTest, public ::testing::WithParamInterface<fakes::WriteWay> {
 protected:
  void SetUp() override {
    if (!way.had()) GTEST_SKIP() << "io_uring cannot be had here";
  }
  fakes::WritingWay way{GetParam()};
};

// A board's fields of the user beside the level stay as the board left them.
TEST_P(WriteBackWays, OnlyTheLevelsTwoBytesGoBackInOneWrite) {
  Open(Users(3, {1}));
  ReadTo(1);
  PutOnDisk(kRecord + kCounterAt, 77);  // another program, without a lock
  const int writes = sys.files.writes;
  EXPECT_EQ(file.WriteLevel(300), WriteBack::kWritten);
  EXPECT_EQ(sys.files.writes - writes, 1);
  EXPECT_EQ(OnDisk(), WithWord(WithWord(Users(3, {1}), kRecord + kLevelAt, 300), kRecord + kCounterAt, 77));
  EXPECT_EQ(BufferedLevel(), 300);
}

// Part of the level went, then the write failed: the old level goes back,
// and the failure is reported with its reason.
TEST_P(WriteBackWays, APartialWriteThenAnErrorPutsTheOldLevelBack) {
  const std::string before = Users(3, {1});
  Open(before);
  ReadTo(1);
  sys.files.FailWriteAfter(sys.files.writes + 1, 1, 101, "Input/output error");
  const int writes = sys.files.writes;
  EXPECT_EQ(file.WriteLevel(300), WriteBack::kFailed);
  EXPECT_EQ(file.IoStatus, 101);
  EXPECT_EQ(file.IoReason.reason(), "Input/output error");
  EXPECT_EQ(sys.files.writes - writes, 2);  // the write, and the old level put back
  EXPECT_EQ(OnDisk(), before) << "not 44, one byte of 300 and one of 10";
  EXPECT_EQ(BufferedLevel(), 10);
  EXPECT_EQ(clock.sleeps, 0);
}

// The whole new level reached the file, although the write said it failed:
// a change made, as the file shows.
TEST_P(WriteBackWays, TheWholeNewLevelOnDiskIsAChangeMadeThoughTheWriteFailed) {
  Open(Users(3, {1}));
  ReadTo(1);
  sys.files.FailWriteAfter(sys.files.writes + 1, 2, 101, "Input/output error");
  EXPECT_EQ(file.WriteLevel(300), WriteBack::kWritten);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(OnDisk(), WithWord(Users(3, {1}), kRecord + kLevelAt, 300));
  EXPECT_EQ(BufferedLevel(), 300);
}

// A conflict after part of the level went: the old level is put back, and
// the write-back waits and goes on as any other, from the record read again.
TEST_P(WriteBackWays, APartialWriteThenAConflictIsUndoneAndRetried) {
  Open(Users(3, {1}));
  ReadTo(1);
  sys.files.FailWriteAfter(sys.files.writes + 1, 1, 5, "Resource temporarily unavailable");
  EXPECT_EQ(file.WriteLevel(300), WriteBack::kWritten);
  EXPECT_EQ(clock.sleeps, 1);
  EXPECT_EQ(OnDisk(), WithWord(Users(3, {1}), kRecord + kLevelAt, 300));
}

// When the old level cannot be put back at once, putting it back is tried
// again as the retry loop tries (the load's lock held, so no one reads the
// half level meanwhile): once it goes, the write-back has failed with the
// record as it was; when it never goes, the bytes left are kept for the
// report.
TEST_P(WriteBackWays, AnUndoThatFailsIsTriedAgain) {
  const std::string before = Users(3, {1});
  Open(before);
  ReadTo(1);
  const int next = sys.files.writes + 1;
  sys.files.FailWriteAfter(next, 1, 101, "No space left on device");
  sys.files.FailWrite(next + 1, 101, "Input/output error");
  EXPECT_EQ(file.WriteLevel(300), WriteBack::kFailed);
  EXPECT_EQ(file.IoStatus, 101);
  EXPECT_EQ(file.IoReason.reason(), "No space left on device");
  EXPECT_EQ(clock.sleeps, 1);
  EXPECT_FALSE(file.PartLeftHalfWay());
  EXPECT_EQ(OnDisk(), before);
}

TEST_P(WriteBackWays, AnUndoThatNeverGoesKeepsTheBytesLeft) {
  Open(Users(3, {1}));
  ReadTo(1);
  const int next = sys.files.writes + 1;
  sys.files.FailWriteAfter(next, 1, 101, "Input/output error");
  for (int k = 1; k <= 40; ++k) sys.files.FailWrite(next + k, 101, "Input/output error");
  EXPECT_EQ(file.WriteLevel(300), WriteBack::kFailed);
  EXPECT_EQ(file.IoStatus, 101);
  EXPECT_TRUE(file.PartLeftHalfWay());
  // One byte of 300 (0x2C) and one of 10.
  EXPECT_EQ(file.PartLeftAs(), (std::vector<std::uint8_t>{0x2C, 0x00}));
  EXPECT_GE(clock.sleeps, 2);
}

// Another program holds a read lock on the user while the write-back waits,
// and changes the record meanwhile: what goes back is decided on the record
// read again under its own lock.
struct MeanwhileCase {
  const char* name;
  int at;              // byte of the record another program changes, -1 none
  std::uint16_t value;
  WriteBack expected;
  std::uint16_t level_on_disk;
};

class Meanwhile : public WriteBackTest, public ::testing::WithParamInterface<MeanwhileCase> {};

TEST_P(Meanwhile, TheRecordIsReadAgainAfterTheWait) {
  const MeanwhileCase& c = GetParam();
  Open(Users(300, {10, 50, 100}));
  LockingProcess reader(Path(), F_RDLCK, off_t{50} * kRecord, kRecord);
  ASSERT_TRUE(reader.locked());
  clock.release_after = 1;
  clock.release = [&] {
    reader.Release();
    if (c.at >= 0) PutOnDisk(std::size_t{50} * kRecord + c.at, c.value);
  };
  ReadTo(10);
  ASSERT_EQ(file.WriteLevel(20), WriteBack::kWritten);
  for (int k = 11; k <= 50; ++k) ASSERT_NE(file.NextInPlace(), nullptr);
  EXPECT_EQ(file.WriteLevel(20), c.expected);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(clock.sleeps, 1);
  const std::string after = OnDisk();
  EXPECT_EQ(WordAt(after, 50 * kRecord + kLevelAt), c.level_on_disk);
  if (c.at >= 0) {
    EXPECT_EQ(WordAt(after, 50 * kRecord + c.at), c.value) << "the other program's write is lost";
  }
  // The buffer holds the record as it now stands.
  EXPECT_EQ(BufferedLevel(), c.level_on_disk);
  // The lock is gone: the next match of the block is read again as well.
  const int reads = sys.files.reads;
  for (int k = 51; k <= 100; ++k) ASSERT_NE(file.NextInPlace(), nullptr);
  EXPECT_EQ(file.WriteLevel(20), WriteBack::kWritten);
  EXPECT_EQ(sys.files.reads - reads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProgram, Meanwhile,
    ::testing::Values(MeanwhileCase{"ChangesNothing", -1, 0, WriteBack::kWritten, 20},
                      MeanwhileCase{"ChangesAnotherField", kCounterAt, 77, WriteBack::kWritten, 20},
                      MeanwhileCase{"RaisesTheUser", kLevelAt, 30, WriteBack::kLeftAlone, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is cut before a block's first write-back: the size looked at
// then tells whether the user is still in it. A user gone is not written,
// and the block ends where the file does.
TEST_P(WriteBackWays, AFileCutBeforeABlocksWriteBacksIsNotMadeLonger) {
  struct Case {
    int kept;
    WriteBack expected;
    int handed_out_after;  // records of the block still to come
  };
  for (Case c : {Case{240, WriteBack::kGone, 0}, Case{260, WriteBack::kWritten, 9}}) {
    SCOPED_TRACE(c.kept);
    Open(Users(300, {250}));
    ReadTo(250);
    std::filesystem::resize_file(Path(), std::uintmax_t(c.kept) * kRecord);
    EXPECT_EQ(file.WriteLevel(20), c.expected);
    EXPECT_EQ(file.IoStatus, c.expected == WriteBack::kGone ? StatusNoRecord : 0);
    EXPECT_EQ(std::filesystem::file_size(Path()), std::uintmax_t(c.kept) * kRecord);
    EXPECT_EQ(file.ShrunkTo(), c.kept);
    int more = 0;
    while (!file.AtEnd()) {
      ASSERT_NE(file.NextInPlace(), nullptr);
      ++more;
    }
    EXPECT_EQ(more, c.handed_out_after);
    file.Close();
    file.Destroy();
  }
}

// A read of a block comes short because the file was cut since its size was
// looked at: the size is looked at again, and the block holds what is left.
TEST_P(WriteBackWays, AShortReadOfAFileThatShrankEndsTheScanAtItsNewEnd) {
  Open(Users(500, {}));
  ReadTo(207);
  ASSERT_FALSE(file.AtEnd());
  sys.files.before_read = [&](int) { std::filesystem::resize_file(Path(), std::uintmax_t(300) * kRecord + 100); };
  const int sizes = sys.files.sizes;
  int more = 0;
  while (file.NextInPlace() != nullptr) ++more;
  EXPECT_EQ(more, 300 - 208);
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(file.ShrunkTo(), 300);
  EXPECT_EQ(sys.files.sizes - sizes, 2);  // after the short read, and the end-of-file test
}

// A file system that refuses record locks: the run goes on unlocked, and
// standard error says it once, for a file opened for writing.
TEST_F(WriteBackTest, LocksTheFileSystemRefusesAreToldOnce) {
  sys.files.RefuseLocks("Operation not supported");
  Open(Users(300, {10, 250}));
  ReadTo(10);
  EXPECT_EQ(file.WriteLevel(20), WriteBack::kWritten);
  ReadTo(250 - 11);
  EXPECT_EQ(file.WriteLevel(20), WriteBack::kWritten);
  EXPECT_EQ(std::string(dosrt::FailureLine(0)),
            "kestran: OVUSERS.DAT: the file system refuses record locks (Operation not supported); a board "
            "running beside KESTRAN may lose updates");
  file.Close();
  file.Destroy();

  dosrt::ResetFailureNotes();
  UserFile reader;
  reader.Create();
  reader.Open("OVUSERS.DAT", false, 0);
  ASSERT_EQ(reader.IoStatus, 0);
  ASSERT_NE(reader.NextInPlace(), nullptr);
  EXPECT_EQ(std::string(dosrt::FailureLine(0)), "");
  reader.Close();
  reader.Destroy();
}


// A scan's held write-backs: nothing goes while they are held; then one
// batch, and a result for each in order, as its write-back alone would have
// come to. Faults hit single writes of the batch. The write-backs are of one
// load, or of two (held past the first, while its lock covers the second):
// a write for a record the buffer no longer holds runs its course on a copy
// of the record read again.
struct BatchCase {
  const char* name;
  std::function<void(fakes::FaultyFileSystem&, int first)> fault;  // `first`: the batch's first write's number
  std::vector<WriteBack> outcomes;
  std::vector<std::uint16_t> levels;  // of the three records on disk after
  int io_status;
  std::vector<bool> read_again = {false, false, false};  // went after its record was read again
};

class HeldBatch
    : public WriteBackTest,
      public ::testing::WithParamInterface<std::tuple<fakes::WriteWay, BatchCase, bool>> {
 protected:
  void SetUp() override {
    if (!way.had()) GTEST_SKIP() << "io_uring cannot be had here";
  }
  ~HeldBatch() override { dosrt::ClearTermination(); }
  fakes::WritingWay way{std::get<0>(GetParam())};
};

TEST_P(HeldBatch, GoesAsOneBatchWithAResultForEachWrite) {
  const BatchCase& c = std::get<1>(GetParam());
  const bool across = std::get<2>(GetParam());
  // The last in the second load of 208 records when across.
  const std::vector<int> records = {1, 3, across ? 210 : 4};
  const std::string before = Users(300, records);
  Open(before);
  file.HoldWriteBacks(true);
  int writer_calls = 0;
  file.WhenHeldMustGo([](void* calls) { ++*static_cast<int*>(calls); }, &writer_calls);
  for (const int k : records) {
    if (k >= 208 && file.CurrentIndex <= 207) {
      // To the first load's end; the next lies inside its lock.
      file.PassOver(file.RecordsAhead());
      ASSERT_TRUE(file.HoldPastTheLoad());
    }
    while (file.CurrentIndex % 208 < k % 208 + 1) ASSERT_NE(file.NextInPlace(), nullptr);
    EXPECT_EQ(file.WriteLevel(300), WriteBack::kHeld) << k;
  }
  EXPECT_EQ(OnDisk(), before) << "nothing goes while held";
  const std::size_t batches = sys.files.batches.size();
  c.fault(sys.files, sys.files.writes + 1);
  std::vector<WriteBack> outcomes;
  std::vector<bool> read_again;
  std::vector<std::uint16_t> as_it_stands;
  for (const UserFile::HeldOutcome& outcome : file.WriteOutHeld()) {
    outcomes.push_back(outcome.written);
    read_again.push_back(outcome.read_again);
    as_it_stands.push_back(outcome.record == nullptr
                               ? 0
                               : WordAt(std::string(reinterpret_cast<const char*>(outcome.record), kRecord), kLevelAt));
  }
  EXPECT_EQ(outcomes, c.outcomes);
  EXPECT_EQ(read_again, c.read_again);
  ASSERT_GT(sys.files.batches.size(), batches);
  EXPECT_EQ(sys.files.batches[batches], 3u) << "one batch of the three";
  EXPECT_EQ(writer_calls, 0) << "no read needed them to go";
  EXPECT_EQ(file.IoStatus, c.io_status);
  const std::string after = OnDisk();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int k = records[i];
    EXPECT_EQ(WordAt(after, static_cast<std::size_t>(k) * kRecord + kLevelAt), c.levels[i]) << "record " << k;
    const bool written = c.outcomes[i] == WriteBack::kWritten;
    // The record as it stands: the buffer's copy, or for the first load's,
    // once the buffer holds the second, a copy of its own where a failure
    // ran its course.
    if (across && k < 208) {
      if (written && !c.read_again[i]) {
        EXPECT_EQ(as_it_stands[i], 0) << "no copy of record " << k << " that went whole";
      } else if (c.outcomes[i] != WriteBack::kNotMade) {
        EXPECT_EQ(as_it_stands[i], written ? 300 : 10) << "the copy of record " << k;
      }
      continue;
    }
    EXPECT_EQ(WordAt(std::string(reinterpret_cast<const char*>(file.Buffer) + (k % 208) * kRecord, kRecord), kLevelAt),
              written ? 300 : 10)
        << "the buffer's copy of record " << k;
  }
  // The rest of every record as it was.
  std::string levels_as_before = after;
  for (const int k : records) levels_as_before = WithWord(levels_as_before, static_cast<std::size_t>(k) * kRecord + kLevelAt, 10);
  EXPECT_EQ(levels_as_before, before);
  EXPECT_TRUE(file.WriteOutHeld().empty()) << "none held after";
  EXPECT_EQ(file.CurrentIndex, records.back() % 208 + 1) << "the scan goes on where it stood";
}

using W = WriteBack;
const BatchCase kBatchCases[] = {
    {"AllGo", [](fakes::FaultyFileSystem&, int) {}, {W::kWritten, W::kWritten, W::kWritten}, {300, 300, 300}, 0},
    {"OneWriteShort",
     [](fakes::FaultyFileSystem& files, int first) { files.FailWriteAfter(first + 1, 1, 101, "Input/output error"); },
     {W::kWritten, W::kFailed, W::kWritten}, {300, 10, 300}, 101},
    {"OneFailingGoesAfterAWait",
     [](fakes::FaultyFileSystem& files, int first) { files.FailWrite(first + 1, 5, "Resource temporarily unavailable"); },
     {W::kWritten, W::kWritten, W::kWritten}, {300, 300, 300}, 0, {false, true, false}},
    {"AllFailing", [](fakes::FaultyFileSystem& files, int first) { files.FailWritesFrom(first, 101); },
     {W::kFailed, W::kFailed, W::kFailed}, {10, 10, 10}, 101},
    {"ATerminationRequestInFlight",
     [](fakes::FaultyFileSystem& files, int first) {
       files.before_write = [first](int n) {
         if (n == first + 1) dosrt::RequestTermination(15);
       };
     },
     {W::kWritten, W::kWritten, W::kNotMade}, {300, 300, 10}, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, HeldBatch,
                         ::testing::Combine(::testing::Values(fakes::WriteWay::kRing, fakes::WriteWay::kOneByOne),
                                            ::testing::ValuesIn(kBatchCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<fakes::WriteWay, BatchCase, bool>>& info) {
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  fakes::WritingWayName(std::get<0>(info.param)) +
                                  (std::get<2>(info.param) ? "_AcrossTwoLoads" : "");
                         });

INSTANTIATE_TEST_SUITE_P(Ways, WriteBackWays, ::testing::Values(fakes::WriteWay::kRing, fakes::WriteWay::kOneByOne),
                         [](const ::testing::TestParamInfo<fakes::WriteWay>& info) {
                           return std::string(fakes::WritingWayName(info.param));
                         });

}  // namespace
}  // namespace kestran::recfile
