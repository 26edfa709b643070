// The retry loop: time of day, the time-out across midnight, which codes are
// retried, and opens and transfers that meet other processes' holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dosrt/termination.h"
#include "engine_fixture.h"
#include "fakes/other_process_locks.h"
#include "recfile/record_file.h"
#include "recfile/retry.h"
#include "userfile/user_file.h"

namespace kestran::recfile {
namespace {

using fakes::LockingProcess;
using testing::EngineTest;
using testing::ReadNext;
using testing::ReleasingClock;
using userfile::UserFile;
using testing::RecordBytes;
using testing::RecordsBytes;
using testing::RunStep;

using RetryTest = EngineTest;

TEST_F(RetryTest, TimeOfDayCountsHundredths) {
  sys.clock.SetDateTime(1993, 1, 5, 2, 13, 24, 35, 46);
  EXPECT_DOUBLE_EQ(TimeOfDaySeconds(), 13 * 3600 + 24 * 60 + 35 + 0.46);
}

TEST_F(RetryTest, TimedOutCountsWholeSecondsAcrossMidnight) {
  sys.clock.SetDateTime(1993, 1, 5, 2, 23, 59, 59, 50);
  double start = TimeOfDaySeconds();
  sys.clock.SetDateTime(1993, 1, 6, 3, 0, 0, 2, 0);
  EXPECT_TRUE(TimedOut(start, 2));  // start becomes -0.5: 2.5 seconds, 2 whole
  EXPECT_FALSE(TimedOut(start, 3));
}

TEST_F(RetryTest, TimedOutTruncatesTheElapsedTime) {
  double start = TimeOfDaySeconds();
  sys.clock.Advance(4'990'000'000ull);
  EXPECT_FALSE(TimedOut(start, 5));
  sys.clock.Advance(10'000'000ull);
  EXPECT_TRUE(TimedOut(start, 5));
  EXPECT_TRUE(TimedOut(start, -1));
}

TEST_F(RetryTest, OnlyAccessDeniedAndSharingCriticalErrorsAreRetried) {
  for (int code = -300; code < 70000; ++code) {
    int low = code & 0xFFFF;  // only the low 16 bits count
    bool expected = low == 5 || low == 162 || low == 163;
    ASSERT_EQ(IsRetryable(static_cast<std::int16_t>(code)), expected) << code;
  }
}

TEST_F(RetryTest, ConflictIsTriedTenTimesOverFiveSeconds) {
  int attempts = 0;
  std::int32_t status = RetryLoop([&] { return ++attempts, 5; }, false).code();
  EXPECT_EQ(status, 5);
  EXPECT_EQ(attempts, 10);
  EXPECT_EQ(sys.clock.slept_ms, 5000u);
}

// Retries stop at the wait after a termination request, an open's and a
// transfer's alike: the transfer is not done (no last attempt), and the
// loop gives the last attempt's code.
TEST_F(RetryTest, TerminationRequestEndsTheRetriesAtTheNextWait) {
  for (bool with_last_attempt : {false, true}) {
    SCOPED_TRACE(with_last_attempt);
    sys.clock.slept_ms = 0;
    int attempts = 0;
    auto held = [&] {
      if (++attempts == 3) dosrt::RequestTermination(15);
      return 5;
    };
    EXPECT_EQ(RetryLoop(held, with_last_attempt), 5);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(sys.clock.slept_ms, 1500u);
    EXPECT_FALSE(dosrt::runtime.ErrorAt.Pending());
    dosrt::ClearTermination();
  }
}

TEST_F(RetryTest, TimeOutSettingIsHonoured) {
  engine.RetryTimeoutSeconds = 1;
  int attempts = 0;
  EXPECT_EQ(RetryLoop([&] { return ++attempts, 163; }, false), 163);
  EXPECT_EQ(attempts, 2);
}

TEST_F(RetryTest, CodeThatIsNotRetryableEndsTheLoopAtOnce) {
  int attempts = 0;
  EXPECT_EQ(RetryLoop([&] { return ++attempts, 101; }, true), 101);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(sys.clock.sleeps, 0);
}

TEST_F(RetryTest, LastAttemptThatSucceedsGivesSuccess) {
  int attempts = 0;
  EXPECT_EQ(RetryLoop([&] { return ++attempts <= 10 ? 162 : 0; }, true), 0);
  EXPECT_EQ(attempts, 11);
}

TEST_F(RetryTest, LastAttemptThatFailsIsAFatalError) {
  int attempts = 0;
  auto outcome = RunStep([&] { RetryLoop([&] { return ++attempts, 5; }, true); });
  EXPECT_TRUE(outcome.fatal);
  EXPECT_EQ(outcome.exit_status, 5);
  EXPECT_EQ(attempts, 11);
}

class SharedFileTest : public EngineTest {
 protected:
  SharedFileTest() { sys.services.clock = &clock; }
  std::string Path() const { return sys.dir.path() + "/OVUSERS.DAT"; }
  void OpenUserFile() {
    file.Create();
    file.Open("OVUSERS.DAT", false, OpenReadWrite);
  }

  ReleasingClock clock;
  UserFile file;
};

TEST_F(SharedFileTest, MissingFileFailsAtOnceWithoutWaiting) {
  OpenUserFile();
  EXPECT_EQ(file.IoStatus, 2);
  EXPECT_EQ(sys.files.opens, 1);
  EXPECT_EQ(clock.sleeps, 0);
}

// A refusal that waiting cannot change is not retried: the file's mode,
// even for root, or its DOS attribute.
TEST_F(SharedFileTest, ReadOnlyByModeIsDeniedAtOnceEvenForRoot) {
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(2));
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  OpenUserFile();
  EXPECT_EQ(file.IoStatus, 5);
  EXPECT_EQ(sys.files.opens, 1);
  EXPECT_EQ(clock.slept_ms, 0u);
  EXPECT_FALSE(file.DataFile.open);
  EXPECT_TRUE(file.IoReason.final());
}

TEST_F(SharedFileTest, ReadOnlyByAttributeIsDeniedAtOnce) {
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(2));
  if (setxattr(Path().c_str(), "user.DOSATTRIB", "0x21", 4, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attributes";
  }
  OpenUserFile();
  EXPECT_EQ(file.IoStatus, 5);
  EXPECT_EQ(sys.files.opens, 1);
  EXPECT_EQ(clock.slept_ms, 0u);
}

// A second open file description in this process holding flock conflicts
// with the engine's own, as another process would.
class FlockHolder {
 public:
  explicit FlockHolder(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FlockHolder() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST_F(SharedFileTest, FileHeldForLessThanTheTimeOutOpens) {
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(2));
  FlockHolder holder(Path());
  ASSERT_TRUE(holder.held());
  clock.release_after = 3;
  clock.release = [&] { holder.Release(); };
  OpenUserFile();
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(sys.files.opens, 4);
  std::string record(315, ' ');
  ReadNext(file, record.data());
  EXPECT_EQ(record, RecordBytes(0));
}

TEST_F(SharedFileTest, FileHeldForLongerThanTheTimeOutIsDenied) {
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(2));
  FlockHolder holder(Path());
  ASSERT_TRUE(holder.held());
  OpenUserFile();
  EXPECT_EQ(file.IoStatus, 5);
  EXPECT_EQ(sys.files.opens, 10);
  EXPECT_FALSE(file.DataFile.open);
}

// Another's write lock on a record of the load: the read waits for it, and
// nothing is read until the lock goes. The lock goes before the time-out,
// just in time for the checked last attempt, or never.
struct ReadUnderLockCase {
  const char* name;
  off_t lock_start, lock_length;
  int release_after;  // sleeps before the lock goes; 0: it stays
  bool ends;          // a fatal error with 5 rather than the record
  int sleeps;
  int reads;
};

class ReadUnderLock : public SharedFileTest, public ::testing::WithParamInterface<ReadUnderLockCase> {};

TEST_P(ReadUnderLock, WaitsForTheLockAsLongAsTheTimeOut) {
  const ReadUnderLockCase& c = GetParam();
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(4));
  OpenUserFile();
  ASSERT_EQ(file.IoStatus, 0);
  LockingProcess child(Path(), F_WRLCK, c.lock_start, c.lock_length);
  ASSERT_TRUE(child.locked());
  if (c.release_after > 0) {
    clock.release_after = c.release_after;
    clock.release = [&] { child.Release(); };
  }
  std::string record(315, ' ');
  auto outcome = RunStep([&] { ReadNext(file, record.data()); });
  if (c.ends) {
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.exit_status, 5);
  } else {
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(file.IoStatus, 0);
    EXPECT_EQ(record, RecordBytes(0));
  }
  EXPECT_EQ(clock.sleeps, c.sleeps);
  EXPECT_EQ(sys.files.reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ReadUnderLock,
    ::testing::Values(ReadUnderLockCase{"ShortWriteLockSucceeds", 315 * 2, 315, 4, false, 4, 1},
                      ReadUnderLockCase{"LastAttemptSucceedsReportsSuccess", 0, 1, 10, false, 10, 1},
                      ReadUnderLockCase{"LongWriteLockEndsTheProgram", 315, 315, 0, true, 10, 0}),
    [](const ::testing::TestParamInfo<ReadUnderLockCase>& info) { return std::string(info.param.name); });

// Another's read lock on the current record: the load is read under a
// shared lock, and the write-back waits until the reader lets go; then the
// record is read again under its own lock, and the part written.
TEST_F(SharedFileTest, WriteUnderAShortReadLockSucceeds) {
  const std::string original = RecordsBytes(4);
  sys.dir.Write("OVUSERS.DAT", original);
  OpenUserFile();
  LockingProcess child(Path(), F_RDLCK, 315, 315);  // record 2, the current one
  ASSERT_TRUE(child.locked());
  std::string record(315, ' ');
  ReadNext(file, record.data());
  ReadNext(file, record.data());
  EXPECT_EQ(clock.sleeps, 0);
  clock.release_after = 2;
  clock.release = [&] { child.Release(); };
  record[114] = 20;
  const int reads = sys.files.reads;
  EXPECT_EQ(file.WriteCurrentPart(114, 1, "\x14"), UserFile::WriteBack::kWritten);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_EQ(sys.files.writes, 1);
  EXPECT_EQ(sys.files.reads - reads, 1);  // the record, read again
  EXPECT_EQ(sys.dir.Read("OVUSERS.DAT"), original.substr(0, 315) + record + original.substr(630));
}

TEST_F(SharedFileTest, WriteUnderALongReadLockEndsTheProgramUnwritten) {
  const std::string original = RecordsBytes(4);
  sys.dir.Write("OVUSERS.DAT", original);
  OpenUserFile();
  LockingProcess child(Path(), F_RDLCK, 0, 315);
  ASSERT_TRUE(child.locked());
  std::string record(315, ' ');
  ReadNext(file, record.data());
  auto outcome = RunStep([&] { file.WriteCurrentPart(114, 1, "\x14"); });
  EXPECT_TRUE(outcome.fatal);
  EXPECT_EQ(outcome.exit_status, 5);
  EXPECT_EQ(sys.files.writes, 0);
  EXPECT_EQ(sys.dir.Read("OVUSERS.DAT"), original);
}

TEST_F(SharedFileTest, LockOutsideTheTransferIsNoConflict) {
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(4));
  OpenUserFile();
  LockingProcess child(Path(), F_WRLCK, 100000, 315);  // past the largest read
  ASSERT_TRUE(child.locked());
  std::string record(315, ' ');
  ReadNext(file, record.data());
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(clock.sleeps, 0);
}

// A write-back under the load's lock whose first write fails: the lock
// goes and the retry loop takes over as for any write-back. A conflict is
// waited out, and the record then read again under its own lock; another
// failure is reported at once, once the part read back shows the old bytes.
TEST_F(SharedFileTest, WriteUnderTheLoadsLockWhoseFirstWriteFailsGoesOnAsAnyWriteBack) {
  struct Case {
    const char* name;
    int code;
    std::int32_t status;
    int sleeps;
    int writes;
    int reads;
    bool written;
  };
  const Case cases[] = {
      {"a conflict, waited out", 5, 0, 1, 2, 1, true},
      {"a full disk, reported", 101, 101, 0, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = RecordsBytes(4);
    sys.dir.Write("OVUSERS.DAT", original);
    OpenUserFile();
    // The load's first write-back looks at the size; the second goes out
    // in line.
    ASSERT_NE(file.NextInPlace(), nullptr);
    ASSERT_EQ(file.WriteCurrentPart(114, 1, "\x14"), UserFile::WriteBack::kWritten);
    ASSERT_NE(file.NextInPlace(), nullptr);
    const int writes = sys.files.writes, sleeps = clock.sleeps, reads = sys.files.reads;
    sys.files.FailWrite(writes + 1, c.code);
    file.WriteCurrentPart(114, 1, "\x14");
    EXPECT_EQ(file.IoStatus, c.status);
    EXPECT_EQ(clock.sleeps - sleeps, c.sleeps);
    EXPECT_EQ(sys.files.writes - writes, c.writes);
    EXPECT_EQ(sys.files.reads - reads, c.reads);
    std::string expected = original;
    expected[114] = 20;
    if (c.written) expected[315 + 114] = 20;
    EXPECT_EQ(sys.dir.Read("OVUSERS.DAT"), expected);
    file.Close();
    file.Destroy();
  }
}

// A transfer that goes through at once reads no time of day: the retry
// loop's clock starts only with a first conflict.
TEST_F(SharedFileTest, TransfersWithoutConflictReadNoClock) {
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(300));
  OpenUserFile();
  int readings_before = clock.readings;
  std::string record(315, ' ');
  for (int i = 0; i < 300; ++i) {
    // Copied out, and looked at where it lies.
    if (i % 2 == 0) {
      ReadNext(file, record.data());
    } else {
      file.NextInPlace();
    }
    file.WriteCurrentPart(114, 2, "\x14\x00");
  }
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(clock.readings, readings_before);
}

}  // namespace
}  // namespace kestran::recfile
