// The record file's byte-range locks against another process on the same
// file: which of its locks delay which transfer, and which of its lock
// attempts meet ours.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fakes/other_process_locks.h"
#include "recfile/record_file.h"
#include "userfile/user_file.h"

namespace kestran::recfile {
namespace {

using fakes::LockingProcess;
using fakes::OtherProcessCanLock;
using testing::EngineTest;
using testing::ReadNext;
using testing::RecordBytes;
using testing::ReleasingClock;
using userfile::UserFile;

constexpr int kRecord = 315;
constexpr int kUsers = 500;  // loads of 208, 208 and 84 records
constexpr std::uint8_t kOld = 10;
constexpr std::uint8_t kNew = 20;

// Every 50th record (0, 50, ... 450) holds the level looked for.
bool Matches(int k) { return k % 50 == 0; }

std::string UserWithLevel(int k, std::uint8_t level) {
  std::string bytes = RecordBytes(k);
  bytes[114] = static_cast<char>(level);
  bytes[115] = 0;
  return bytes;
}

std::string Users(bool changed) {
  std::string all;
  for (int k = 0; k < kUsers; ++k) all += UserWithLevel(k, Matches(k) ? (changed ? kNew : kOld) : 1);
  return all;
}

class RecordLockTest : public EngineTest {
 protected:
  RecordLockTest() {
    sys.services.clock = &clock;
    sys.dir.Write("OVUSERS.DAT", Users(false));
  }
  std::string Path() const { return sys.dir.path() + "/OVUSERS.DAT"; }
  void Open() {
    file.Create();
    file.Open("OVUSERS.DAT", false, OpenReadWrite);
    ASSERT_EQ(file.IoStatus, 0);
  }
  void Read(int count) {
    std::string record(kRecord, ' ');
    for (int i = 0; i < count; ++i) ReadNext(file, record.data());
  }

  ReleasingClock clock;
  UserFile file;
};

// Another process holds a lock for the first `release_after` waits of the
// scan: every wait must fall on the one transfer it names.
struct HeldLockCase {
  const char* name;
  short type;
  int first_record;
  int records;
  int release_after;  // 0: no wait at all
  char delayed;       // 'r' the read of the load from record `at`, 'w' the write-back of record `at`
  int at;
};

class HeldLock : public RecordLockTest, public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(HeldLock, DelaysOnlyTheTransferItConflictsWith) {
  const HeldLockCase& c = GetParam();
  LockingProcess other(Path(), c.type, off_t{c.first_record} * kRecord, off_t{c.records} * kRecord);
  ASSERT_TRUE(other.locked());
  clock.release_after = c.release_after;
  clock.release = [&] { other.Release(); };
  char op = ' ';
  int index = -1;
  std::vector<std::string> waits;
  clock.on_sleep = [&] { waits.push_back(op + std::to_string(index)); };

  Open();
  std::string record(kRecord, ' ');
  for (index = 0; !file.AtEnd(); ++index) {
    op = 'r';
    ReadNext(file, record.data());
    ASSERT_EQ(file.IoStatus, 0) << index;
    ASSERT_EQ(record.substr(0, 4), RecordBytes(index).substr(0, 4));
    if (record[114] != kOld) continue;
    op = 'w';
    ASSERT_EQ(file.WriteCurrentPart(114, 1, &kNew), UserFile::WriteBack::kWritten) << index;
    ASSERT_EQ(file.IoStatus, 0) << index;
  }
  file.Close();

  EXPECT_EQ(index, kUsers);
  const std::string where = c.delayed + std::to_string(c.at);
  EXPECT_EQ(waits, std::vector<std::string>(static_cast<std::size_t>(c.release_after), where));
  EXPECT_EQ(sys.dir.Read("OVUSERS.DAT"), Users(true));
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProcess, HeldLock,
    ::testing::Values(
        HeldLockCase{"WriteLockInTheFirstLoad", F_WRLCK, 5, 1, 3, 'r', 0},
        HeldLockCase{"WriteLockInTheSecondLoad", F_WRLCK, 300, 1, 3, 'r', 208},
        HeldLockCase{"WriteLockOnTheLastRecord", F_WRLCK, 499, 1, 2, 'r', 416},
        HeldLockCase{"WriteLockAcrossTwoLoadsDelaysTheFirst", F_WRLCK, 207, 2, 4, 'r', 0},
        HeldLockCase{"ReadLockOnARecordThatDoesNotMatch", F_RDLCK, 301, 1, 0, ' ', 0},
        HeldLockCase{"ReadLockOnAMatchingRecord", F_RDLCK, 300, 1, 3, 'w', 300},
        HeldLockCase{"ReadLockOnAMatchingRecordAfterTheOthersOfItsLoad", F_RDLCK, 400, 1, 1, 'w', 400},
        HeldLockCase{"WriteLockPastTheLastRecord", F_WRLCK, kUsers, 10, 0, ' ', 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process tries once for a lock while the scan stands after `reads`
// records (and, with `close`, after the file is closed).
struct AttemptCase {
  const char* name;
  bool reader_beside;  // another reader holds record 5 all along
  int reads;
  bool close;
  short type;
  int record;
  bool granted;
};

class OthersAttempt : public RecordLockTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(OthersAttempt, MeetsTheLoadBeingWorkedOn) {
  const AttemptCase& c = GetParam();
  std::unique_ptr<LockingProcess> reader;
  if (c.reader_beside) {
    reader = std::make_unique<LockingProcess>(Path(), F_RDLCK, 5 * kRecord, kRecord);
    ASSERT_TRUE(reader->locked());
  }
  Open();
  Read(c.reads);
  ASSERT_EQ(file.IoStatus, 0);
  EXPECT_EQ(clock.sleeps, 0);
  if (c.close) file.Close();
  EXPECT_EQ(OtherProcessCanLock(Path(), c.type, off_t{c.record} * kRecord, kRecord), c.granted);
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProcess, OthersAttempt,
    ::testing::Values(
        AttemptCase{"ReadLockInTheLoadBeingRead", false, 1, false, F_RDLCK, 10, false},
        AttemptCase{"WriteLockOnItsLastRecord", false, 1, false, F_WRLCK, 207, false},
        AttemptCase{"WriteLockInTheNextLoadOfTheLockAhead", false, 1, false, F_WRLCK, 208, false},
        AttemptCase{"WriteLockInALoadTheScanHasLeftInsideItsLockAhead", false, 209, false, F_WRLCK, 10, false},
        AttemptCase{"ReadLockInTheSecondLoadBeingRead", false, 209, false, F_RDLCK, 300, false},
        AttemptCase{"WriteLockAtTheEndBeforeTheClose", false, kUsers, false, F_WRLCK, 450, false},
        AttemptCase{"WriteLockAfterTheClose", false, kUsers, true, F_WRLCK, 450, true},
        AttemptCase{"ReadLockBesideAnotherReader", true, 1, false, F_RDLCK, 10, true},
        AttemptCase{"WriteLockBesideAnotherReader", true, 1, false, F_WRLCK, 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write-back that another's lock holds up gives up every lock of ours
// before it waits, so the other program is never kept waiting by a wait.
TEST_F(RecordLockTest, NoLockIsHeldWhileAWriteBackWaits) {
  LockingProcess reader(Path(), F_RDLCK, 0, kRecord);  // record 0, a match
  ASSERT_TRUE(reader.locked());
  std::vector<bool> free_while_waiting;
  clock.on_sleep = [&] { free_while_waiting.push_back(OtherProcessCanLock(Path(), F_WRLCK, kRecord, kRecord)); };
  clock.release_after = 2;
  clock.release = [&] { reader.Release(); };
  Open();
  std::string record(kRecord, ' ');
  ReadNext(file, record.data());
  EXPECT_FALSE(OtherProcessCanLock(Path(), F_WRLCK, kRecord, kRecord));  // the shared lock of the load
  record[114] = kNew;
  file.WriteCurrentPart(114, 1, &kNew);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(free_while_waiting, std::vector<bool>(2, true));
  EXPECT_EQ(sys.dir.Read("OVUSERS.DAT").substr(0, kRecord), record);
}

// A transfer that fails leaves nothing locked behind it.
TEST_F(RecordLockTest, FailedTransfersLeaveNoLock) {
  struct Case { const char* name; bool fail_read; };
  for (const Case& c : {Case{"read", true}, Case{"write-back", false}}) {
    SCOPED_TRACE(c.name);
    Open();
    std::string record(kRecord, ' ');
    if (c.fail_read) {
      sys.files.FailRead(sys.files.reads + 1, 100);
      ReadNext(file, record.data());
      EXPECT_EQ(file.IoStatus, 100);
    } else {
      ReadNext(file, record.data());
      sys.files.FailWrite(sys.files.writes + 1, 101);
      file.WriteCurrentPart(114, 1, &kNew);
      EXPECT_EQ(file.IoStatus, 101);
    }
    EXPECT_TRUE(fakes::NoLockOnFile(Path()));
    file.Close();
    file.Destroy();
  }
}

// The loads cost no look at the file's size while their reads are whole: one
// before the first (none was counted) and one at the end. One lock covers
// all three loads, as they hold less than the most a lock holds ahead.
TEST_F(RecordLockTest, LoadsCostNoSizeLookAndShareOneLock) {
  Open();
  int loads = 0;
  while (!file.AtEnd()) {
    if (file.CurrentIndex == file.LoadedCount) ++loads;
    Read(1);
  }
  EXPECT_EQ(loads, 3);
  EXPECT_EQ(sys.files.sizes, 2);
  EXPECT_EQ(sys.files.locks[platform::RangeLock::kExclusive], 1);
}

// A file of more loads than one lock holds ahead: 3000 users in loads of
// 208, eight of them (records 0 to 1663) under the first lock, the other
// 1336 under the second.
constexpr int kManyUsers = 3000;
constexpr int kAhead = 1664;

std::string ManyUsers(bool changed) {
  std::string all;
  for (int k = 0; k < kManyUsers; ++k) all += UserWithLevel(k, Matches(k) ? (changed ? kNew : kOld) : 1);
  return all;
}

// A board's own write of a record's first four bytes, under its own write
// lock on the record, which it gets at once or not at all.
bool BoardWrites(const std::string& path, int record, const char (&bytes)[4]) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = off_t{record} * kRecord;
  range.l_len = kRecord;
  bool written = fcntl(fd, F_OFD_SETLK, &range) == 0 && pwrite(fd, bytes, 4, range.l_start) == 4;
  close(fd);
  return written;
}

class LockAheadTest : public RecordLockTest {
 protected:
  LockAheadTest() { sys.dir.Write("OVUSERS.DAT", ManyUsers(false)); }
  // Reads on to record `index` (counted from 0), writing back every match.
  void ChangeUpTo(int index) {
    while (read_ < index) {
      const std::uint8_t* record = file.NextInPlace();
      ASSERT_NE(record, nullptr) << read_;
      if (record[114] == kOld) {
        ASSERT_EQ(file.WriteCurrentPart(114, 1, &kNew), UserFile::WriteBack::kWritten) << read_;
      }
      ++read_;
    }
  }
  int read_ = 0;
};

struct AheadCase {
  const char* name;
  int reads;
  int record;
  bool granted;
};

class LockAhead : public LockAheadTest, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(LockAhead, HoldsNoMoreThanItsLoadsAndLetsGoOfThemTogether) {
  const AheadCase& c = GetParam();
  Open();
  ChangeUpTo(c.reads);
  EXPECT_EQ(OtherProcessCanLock(Path(), F_WRLCK, off_t{c.record} * kRecord, kRecord), c.granted);
  EXPECT_EQ(clock.sleeps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProcess, LockAhead,
    ::testing::Values(AheadCase{"TheLastRecordOfTheFirstLockAhead", 1, kAhead - 1, false},
                      AheadCase{"TheFirstRecordPastIt", 1, kAhead, true},
                      AheadCase{"ARecordBehindTheScanStillUnderTheLock", kAhead, 10, false},
                      AheadCase{"ARecordBehindTheScanOnceItLockedTheNext", kAhead + 1, 10, true},
                      AheadCase{"TheLastRecordOfTheFirstOnceItLockedTheNext", kAhead + 1, kAhead - 1, true},
                      AheadCase{"TheFileEndUnderTheSecond", kAhead + 1, kManyUsers - 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A board's write to a record behind the scan is refused while the scan's
// lock holds it and goes through once the scan has let go; both its bytes
// and every change of the scan are in the file.
TEST_F(LockAheadTest, ABoardBehindTheScanWaitsOnlyForTheLockAndLosesNothing) {
  Open();
  const char board[4] = {'B', 'R', 'D', '!'};
  ChangeUpTo(1000);
  EXPECT_FALSE(BoardWrites(Path(), 10, board));
  ChangeUpTo(kAhead + 1);
  EXPECT_TRUE(BoardWrites(Path(), 10, board));
  ChangeUpTo(kManyUsers);
  EXPECT_TRUE(file.AtEnd());
  file.Close();
  std::string expected = ManyUsers(true);
  expected.replace(10 * kRecord, 4, board, 4);
  EXPECT_TRUE(sys.dir.Read("OVUSERS.DAT") == expected);
  EXPECT_EQ(sys.files.locks[platform::RangeLock::kExclusive], 2);
}

// Another's lock inside the reach of a lock ahead: the loads up to the end
// of that reach are locked one by one (the one with the other's read lock
// shared), the lock ahead goes on after it, and nothing waits.
TEST_F(LockAheadTest, AnothersLockAheadMakesTheLoadsThatFarLockAlone) {
  LockingProcess reader(Path(), F_RDLCK, off_t{1001} * kRecord, kRecord);
  ASSERT_TRUE(reader.locked());
  Open();
  ChangeUpTo(kManyUsers);
  EXPECT_EQ(clock.sleeps, 0);
  file.Close();
  EXPECT_TRUE(sys.dir.Read("OVUSERS.DAT") == ManyUsers(true));
  // Tried ahead and refused; loads 0 to 7 alone, the one holding record
  // 1001 (records 832 to 1039) refused and then shared, with its own lock
  // for each of its four matches and back to shared after it; then one
  // lock for the rest.
  EXPECT_EQ(sys.files.locks[platform::RangeLock::kExclusive], 1 + 8 + 4 + 1);
  EXPECT_EQ(sys.files.locks[platform::RangeLock::kShared], 1 + 4);
}

// A copy of the file taken load by load: every byte at its place (a part
// record at the end too), each load under the lock a scan's load takes, and
// afterwards the file back before its first record with no lock held.
TEST_F(RecordLockTest, AWholeCopyIsReadLoadByLoadUnderTheScansLocks) {
  const std::string board = Users(false) + std::string(100, 'x');
  sys.dir.Write("OVUSERS.DAT", board);
  Open();
  std::string copy;
  std::vector<bool> others_could_write;
  const std::uint8_t* bytes = nullptr;
  std::uint32_t count = 0;
  std::int64_t place = 0;
  while (file.NextLoadWhole(bytes, count, place)) {
    ASSERT_EQ(place, static_cast<std::int64_t>(copy.size()));
    copy.append(reinterpret_cast<const char*>(bytes), count);
    others_could_write.push_back(OtherProcessCanLock(Path(), F_WRLCK, place, kRecord));
  }
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_TRUE(copy == board);
  EXPECT_EQ(others_could_write, std::vector<bool>(3, false));

  file.StartAgain();
  EXPECT_TRUE(fakes::NoLockOnFile(Path()));
  std::string record(kRecord, ' ');
  ReadNext(file, record.data());
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(record, UserWithLevel(0, kOld));
}

// Another's write lock in a load holds the copy up as it holds a scan's read:
// the load is read once the lock is gone, with what the other wrote under it.
TEST_F(RecordLockTest, ACopyWaitsForAnotherWriteLockInItsLoad) {
  LockingProcess board(Path(), F_WRLCK, 300 * kRecord, kRecord);
  ASSERT_TRUE(board.locked());
  const std::string changed = UserWithLevel(300, 7);
  clock.release_after = 2;
  clock.release = [&] {
    sys.dir.Write("OVUSERS.DAT", sys.dir.Read("OVUSERS.DAT").replace(300 * kRecord, kRecord, changed));
    board.Release();
  };
  Open();
  std::string copy;
  const std::uint8_t* bytes = nullptr;
  std::uint32_t count = 0;
  std::int64_t place = 0;
  while (file.NextLoadWhole(bytes, count, place)) copy.append(reinterpret_cast<const char*>(bytes), count);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_TRUE(copy == Users(false).replace(300 * kRecord, kRecord, changed));
}

}  // namespace
}  // namespace kestran::recfile
