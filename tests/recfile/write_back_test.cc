// What a write-back of a user's level does beside other programs and on a
// file system that fails part-way: only the level's two bytes go back; it is
// whole or not at all; after a wait the record is read again under its
// lock; and a file another program shortened is never made longer.
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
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
  ~WriteBackTest() override { platform::ResetFailureNotes(); }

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

// A board's fields of the user beside the level stay as the board left them.
TEST_F(WriteBackTest, OnlyTheLevelsTwoBytesGoBackInOneWrite) {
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
TEST_F(WriteBackTest, APartialWriteThenAnErrorPutsTheOldLevelBack) {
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
TEST_F(WriteBackTest, TheWholeNewLevelOnDiskIsAChangeMadeThoughTheWriteFailed) {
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
TEST_F(WriteBackTest, APartialWriteThenAConflictIsUndoneAndRetried) {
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
TEST_F(WriteBackTest, AnUndoThatFailsIsTriedAgain) {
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

TEST_F(WriteBackTest, AnUndoThatNeverGoesKeepsTheBytesLeft) {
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
TEST_F(WriteBackTest, AFileCutBeforeABlocksWriteBacksIsNotMadeLonger) {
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
TEST_F(WriteBackTest, AShortReadOfAFileThatShrankEndsTheScanAtItsNewEnd) {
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
  EXPECT_EQ(std::string(platform::FailureLine(0)),
            "kestran: OVUSERS.DAT: the file system refuses record locks (Operation not supported); a board "
            "running beside KESTRAN may lose updates");
  file.Close();
  file.Destroy();

  platform::ResetFailureNotes();
  UserFile reader;
  reader.Create();
  reader.Open("OVUSERS.DAT", false, 0);
  ASSERT_EQ(reader.IoStatus, 0);
  ASSERT_NE(reader.NextInPlace(), nullptr);
  EXPECT_EQ(std::string(platform::FailureLine(0)), "");
  reader.Close();
  reader.Destroy();
}

}  // namespace
}  // namespace kestran::recfile
