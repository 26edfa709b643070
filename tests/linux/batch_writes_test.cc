#include "linux/batch_writes.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dosrt/termination.h"
#include "e2e/rigs.h"
#include "fakes/file_size_limit.h"
#include "fakes/test_services.h"
#include "gtest/gtest.h"
#include "linux/posix_file_system.h"
#include "linux/write_way_choice.h"
#include "platform/result_codes.h"

namespace kestran::linux {
namespace {

constexpr std::int64_t kRecord = 315;
constexpr std::int64_t kLevelAt = 114;
constexpr char kNewLevel[] = "XY";

std::string RecordsOf(std::size_t records) { return std::string(records * kRecord, '.'); }

// Two bytes at the level's place of each of `records` records.
std::vector<platform::BatchWrite> LevelWrites(std::size_t records) {
  std::vector<platform::BatchWrite> writes(records);
  for (std::size_t i = 0; i < records; ++i) {
    writes[i].position = static_cast<std::int64_t>(i) * kRecord + kLevelAt;
    writes[i].bytes = kNewLevel;
    writes[i].count = 2;
  }
  return writes;
}

// What the file must hold after the batch, from its results: the whole new
// bytes of a write that was written, the first `done` of any other.
std::string ExpectedAfter(std::string file, const std::vector<platform::BatchWrite>& writes) {
  for (const platform::BatchWrite& write : writes) {
    if (write.position < 0 || write.position >= static_cast<std::int64_t>(file.size())) continue;
    file.replace(static_cast<std::size_t>(write.position), write.result.done,
                 static_cast<const char*>(write.bytes), write.result.done);
  }
  return file;
}

// The files are long: a difference is told by its first place.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "the file differs from byte " << at << " on (record " << at / kRecord
                                       << "); " << actual.size() << " bytes, " << expected.size() << " expected";
}

std::string WayName(const ::testing::TestParamInfo<WriteWay>& info) {
  return info.param == WriteWay::kRing ? "Ring" : "OneByOne";
}

// Every case runs on both ways of writing; the ring's cases skip where the
// kernel has no io_uring to give.
class BatchWrites : public ::testing::TestWithParam<WriteWay> {
 protected:
  void SetUp() override {
    dosrt::ClearTermination();
    if (!UseWriteWay(GetParam())) GTEST_SKIP() << "io_uring cannot be had here";
  }
  void TearDown() override { dosrt::ClearTermination(); }

  // A handle on the file for reading and writing, under an exclusive lock of
  // its own over all of it, as the engine holds a load's.
  int OpenLocked(const std::string& path, PosixFileSystem& on) {
    int handle = -1;
    EXPECT_EQ(on.Open(path, 2, handle), 0) << path;
    EXPECT_EQ(on.LockRange(handle, 0, 1u << 30, platform::RangeLock::kExclusive), 0);
    return handle;
  }

  fakes::TempDir dir;
  PosixFileSystem fs;
};

TEST_P(BatchWrites, WritesEveryOneAtItsPlaceWithAResultEach) {
  // More writes than the ring holds at once, so it is filled again.
  const std::string before = RecordsOf(600);
  dir.Write("OVUSERS.DAT", before);
  const int handle = OpenLocked(dir.path() + "/OVUSERS.DAT", fs);
  ASSERT_EQ(fs.Seek(handle, 77), 0);
  std::vector<platform::BatchWrite> writes = LevelWrites(600);
  EXPECT_EQ(fs.WriteBatch(handle, writes), 600u);
  for (const platform::BatchWrite& write : writes) {
    EXPECT_EQ(write.result.outcome, platform::WriteOutcome::kWritten) << write.position;
    EXPECT_EQ(write.result.done, 2u);
    EXPECT_EQ(write.result.code, 0);
    EXPECT_EQ(write.result.reason, "");
  }
  std::int64_t position = 0;
  EXPECT_EQ(fs.Tell(handle, position), 0);
  EXPECT_EQ(position, 77) << "the handle's position is no batch's business";
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_TRUE(SameBytes(dir.Read("OVUSERS.DAT"), ExpectedAfter(before, writes)));
}

// The file's locks go with the handle: a neighbour's open right after the
// close gets the sharing lock and a record lock at once, however late the
// kernel lets go of what a ring's requests held of the file. Many rounds,
// each with a batch of its own.
TEST_P(BatchWrites, AClosedHandlesLocksAreGoneAtOnce) {
  const std::string path = dir.path() + "/OVUSERS.DAT";
  dir.Write("OVUSERS.DAT", RecordsOf(208));
  for (int round = 0; round < 300; ++round) {
    const int handle = OpenLocked(path, fs);
    std::vector<platform::BatchWrite> writes = LevelWrites(208);
    ASSERT_EQ(fs.WriteBatch(handle, writes), 208u);
    ASSERT_EQ(fs.Close(handle), 0);
    const int neighbour = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(neighbour, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(flock(neighbour, LOCK_EX | LOCK_NB), 0) << "round " << round << ": " << std::strerror(errno);
    EXPECT_EQ(fcntl(neighbour, F_OFD_SETLK, &whole), 0) << "round " << round << ": " << std::strerror(errno);
    close(neighbour);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(BatchWrites, AFailingWriteLeavesTheOthersWritten) {
  struct Case {
    const char* what;
    std::int64_t position;
    int code;
    const char* reason;  // "" where the kernel's words may differ
  };
  const Case cases[] = {
      {"before the file's start", -1, platform::dos::kSeekError, "Invalid argument"},
      {"beyond the largest place a file has", std::numeric_limits<std::int64_t>::max() - 1, platform::dos::kWriteFault, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = RecordsOf(9);
    dir.Write("OVUSERS.DAT", before);
    const int handle = OpenLocked(dir.path() + "/OVUSERS.DAT", fs);
    std::vector<platform::BatchWrite> writes = LevelWrites(9);
    writes[4].position = c.position;
    EXPECT_EQ(fs.WriteBatch(handle, writes), 8u);
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].result.outcome, i == 4 ? platform::WriteOutcome::kFailed : platform::WriteOutcome::kWritten) << i;
    }
    EXPECT_EQ(writes[4].result.code, c.code);
    EXPECT_EQ(writes[4].result.done, 0u);
    EXPECT_FALSE(writes[4].result.reason.empty());
    if (*c.reason != '\0') {
      EXPECT_EQ(writes[4].result.reason, c.reason);
    }
    EXPECT_EQ(fs.Close(handle), 0);
    EXPECT_TRUE(SameBytes(dir.Read("OVUSERS.DAT"), ExpectedAfter(before, writes)));
  }
}

// A write the system takes part of is continued with its rest: here the
// file-size limit cuts the first attempt short, and the rest's attempt
// fails for it.
TEST_P(BatchWrites, AShortWriteIsContinued) {
  const std::string before(1000, '.');
  dir.Write("OVUSERS.DAT", before);
  const int handle = OpenLocked(dir.path() + "/OVUSERS.DAT", fs);
  std::vector<platform::BatchWrite> writes = LevelWrites(2);
  writes[1].position = 996;
  writes[1].bytes = "12345678";
  writes[1].count = 8;
  std::size_t whole = 0;
  {
    const fakes::FileSizeLimit limit(1002);
    ASSERT_TRUE(limit.set());
    whole = fs.WriteBatch(handle, writes);
  }
  EXPECT_EQ(whole, 1u);
  EXPECT_EQ(writes[0].result.outcome, platform::WriteOutcome::kWritten);
  EXPECT_EQ(writes[1].result.outcome, platform::WriteOutcome::kFailed);
  EXPECT_EQ(writes[1].result.done, 6u);
  EXPECT_EQ(writes[1].result.code, platform::dos::kWriteFault);
  EXPECT_EQ(writes[1].result.reason, "File too large");
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), before.substr(0, 114) + "XY" + before.substr(116, 880) + "123456");
}

// Every write of the batch fails, each with its own result, and the file
// stays as it was.
TEST_P(BatchWrites, EveryWriteFailsWhereTheDescriptorTakesNone) {
  struct Case {
    const char* what;
    std::string path;
    int flags;
    int code;
    const char* reason;
  };
  dir.Write("OVUSERS.DAT", RecordsOf(5));
  const Case cases[] = {
      {"a file open for reading only", dir.path() + "/OVUSERS.DAT", O_RDONLY, platform::dos::kInvalidHandle,
       "Bad file descriptor"},
      {"a full device", "/dev/full", O_WRONLY, platform::dos::kWriteFault, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open(c.path.c_str(), c.flags | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "cannot open " << c.path;
      continue;
    }
    std::vector<platform::BatchWrite> writes = LevelWrites(5);
    EXPECT_EQ(WriteBatchAt(fd, writes), 0u);
    for (const platform::BatchWrite& write : writes) {
      EXPECT_EQ(write.result.outcome, platform::WriteOutcome::kFailed);
      EXPECT_EQ(write.result.code, c.code);
      EXPECT_EQ(write.result.reason, c.reason);
      EXPECT_EQ(write.result.done, 0u);
    }
    close(fd);
  }
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), RecordsOf(5));
}

// A handle whose writes are checked first (here: open for reading) has
// each write refused as WriteAt refuses it.
TEST_P(BatchWrites, AHandleOpenForReadingRefusesEachWrite) {
  dir.Write("OVUSERS.DAT", RecordsOf(3));
  int handle = -1;
  ASSERT_EQ(fs.Open(dir.path() + "/OVUSERS.DAT", 0, handle), 0);
  std::vector<platform::BatchWrite> writes = LevelWrites(3);
  EXPECT_EQ(fs.WriteBatch(handle, writes), 0u);
  for (const platform::BatchWrite& write : writes) {
    EXPECT_EQ(write.result.outcome, platform::WriteOutcome::kFailed);
    EXPECT_EQ(write.result.code, platform::dos::kAccessDenied);
  }
  std::vector<platform::BatchWrite> on_nothing = LevelWrites(2);
  EXPECT_EQ(fs.WriteBatch(999, on_nothing), 0u);
  EXPECT_EQ(on_nothing[1].result.code, platform::dos::kInvalidHandle);
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), RecordsOf(3));
}

// A request pending before the batch: nothing is handed to the system.
TEST_P(BatchWrites, NothingIsMadeOnceATerminationRequestIsPending) {
  dir.Write("OVUSERS.DAT", RecordsOf(4));
  const int handle = OpenLocked(dir.path() + "/OVUSERS.DAT", fs);
  dosrt::RequestTermination(SIGTERM);
  std::vector<platform::BatchWrite> writes = LevelWrites(4);
  EXPECT_EQ(fs.WriteBatch(handle, writes), 0u);
  for (const platform::BatchWrite& write : writes) EXPECT_EQ(write.result.outcome, platform::WriteOutcome::kNotMade);
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), RecordsOf(4));
}

// The fake file system fails single writes of a batch, and hands the rest
// to the real one as batches.
TEST_P(BatchWrites, FaultsHitSingleWritesOfABatch) {
  struct Case {
    const char* what;
    std::function<void(fakes::FaultyFileSystem&)> set;
    std::vector<platform::WriteOutcome> outcomes;
    std::vector<std::uint32_t> done;
  };
  using O = platform::WriteOutcome;
  const Case cases[] = {
      {"one failing", [](fakes::FaultyFileSystem& f) { f.FailWrite(2, platform::dos::kWriteFault, "Input/output error"); },
       {O::kWritten, O::kFailed, O::kWritten, O::kWritten}, {2, 0, 2, 2}},
      {"one going part-way", [](fakes::FaultyFileSystem& f) { f.FailWriteAfter(4, 1, platform::dos::kWriteFault, "No space left on device"); },
       {O::kWritten, O::kWritten, O::kWritten, O::kFailed}, {2, 2, 2, 1}},
      {"all failing", [](fakes::FaultyFileSystem& f) { f.FailWritesFrom(1, platform::dos::kWriteFault); },
       {O::kFailed, O::kFailed, O::kFailed, O::kFailed}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FaultyFileSystem faulty(fs);
    c.set(faulty);
    const std::string before = RecordsOf(4);
    dir.Write("OVUSERS.DAT", before);
    const int handle = OpenLocked(dir.path() + "/OVUSERS.DAT", fs);
    std::vector<platform::BatchWrite> writes = LevelWrites(4);
    const std::size_t whole = faulty.WriteBatch(handle, writes);
    std::size_t written = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].result.outcome, c.outcomes[i]) << i;
      EXPECT_EQ(writes[i].result.done, c.done[i]) << i;
      if (c.outcomes[i] == O::kFailed) {
        EXPECT_EQ(writes[i].result.code, platform::dos::kWriteFault);
      }
      written += c.outcomes[i] == O::kWritten ? 1 : 0;
    }
    EXPECT_EQ(whole, written);
    EXPECT_EQ(faulty.writes, 4);
    EXPECT_EQ(faulty.batches, std::vector<std::size_t>{4});
    EXPECT_EQ(fs.Close(handle), 0);
    EXPECT_TRUE(SameBytes(dir.Read("OVUSERS.DAT"), ExpectedAfter(before, writes)));
  }
}

// On a file server, a file at the mount and the server's own view of it.
class BatchWritesOnAServer : public BatchWrites {
 protected:
  void StartServer(int threads, std::size_t records) {
    server_ = std::make_unique<e2e::FileServer>(e2e::FileServer::Options{.threads = threads});
    if (!server_->mounted()) GTEST_SKIP() << server_->why_not();
    before_ = RecordsOf(records);
    e2e::WriteWholeFile(server_->backing() + "/F", before_);
    handle_ = OpenLocked(server_->mount() + "/F", fs);
  }
  // The handle goes before the server, which is unmounted only once its
  // files are closed.
  void TearDown() override {
    if (handle_ >= 0) fs.Close(handle_);
    server_.reset();
    BatchWrites::TearDown();
  }
  std::string OnServer() const { return e2e::ReadWholeFile(server_->backing() + "/F"); }

  std::unique_ptr<e2e::FileServer> server_;
  std::string before_;
  int handle_ = -1;
};

TEST_P(BatchWritesOnAServer, AFailingWriteFailsAlone) {
  StartServer(8, 20);
  if (HasFatalFailure() || IsSkipped()) return;
  // The fifth call the server answers fails.
  server_->Faults("write F EIO@5\n");
  std::vector<platform::BatchWrite> writes = LevelWrites(20);
  EXPECT_EQ(fs.WriteBatch(handle_, writes), 19u);
  int failed = 0;
  for (const platform::BatchWrite& write : writes) {
    if (write.result.outcome == platform::WriteOutcome::kWritten) continue;
    ++failed;
    EXPECT_EQ(write.result.outcome, platform::WriteOutcome::kFailed);
    EXPECT_EQ(write.result.code, platform::dos::kWriteFault);
    EXPECT_EQ(write.result.done, 0u);
    EXPECT_EQ(write.result.reason, "Input/output error");
  }
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(SameBytes(OnServer(), ExpectedAfter(before_, writes)));
}

// A write the server takes part of goes on with its rest, a call of its
// own. (Through the ring the kernel answers a file server's short write as
// EIO, telling nothing of what went, as it does every asynchronous write of
// a FUSE file system.)
TEST_P(BatchWritesOnAServer, AShortWriteIsContinued) {
  if (GetParam() == WriteWay::kRing) GTEST_SKIP() << "the kernel answers a short asynchronous write with EIO";
  StartServer(8, 20);
  if (HasFatalFailure() || IsSkipped()) return;
  server_->Faults("write F short:1@2\nwrite F short:1@7\nwrite F short:1@11\n");
  std::vector<platform::BatchWrite> writes = LevelWrites(20);
  EXPECT_EQ(fs.WriteBatch(handle_, writes), 20u);
  for (const platform::BatchWrite& write : writes) EXPECT_EQ(write.result.outcome, platform::WriteOutcome::kWritten);
  EXPECT_TRUE(SameBytes(OnServer(), ExpectedAfter(before_, writes)));
}

// The ring hands the server the whole batch, which answers several writes
// at once; one by one, it never has more than one in hand.
TEST_P(BatchWritesOnAServer, TheRingHasTheServerAnswerSeveralWritesAtOnce) {
  StartServer(16, 16);
  if (HasFatalFailure() || IsSkipped()) return;
  server_->Faults("write F late~100\n");  // every write answered 100 ms late
  std::vector<platform::BatchWrite> writes = LevelWrites(16);
  EXPECT_EQ(fs.WriteBatch(handle_, writes), 16u);
  EXPECT_TRUE(SameBytes(OnServer(), ExpectedAfter(before_, writes)));
  if (GetParam() == WriteWay::kRing) {
    EXPECT_GT(server_->PeakWrites(), 1);
  } else {
    EXPECT_EQ(server_->PeakWrites(), 1);
  }
}

// A request while a batch is in flight: no write is handed over after it,
// every one handed over is waited for, and each result says what is on the
// server's disk. The wait is bounded by the calls in flight.
TEST_P(BatchWritesOnAServer, ATerminationRequestStopsTheBatchWithEveryWriteAccountedFor) {
  constexpr int kThreads = 4;
  constexpr double kDelay = 0.05;
  StartServer(kThreads, 64);
  if (HasFatalFailure() || IsSkipped()) return;
  server_->Faults("write F late~50\n");
  std::vector<platform::BatchWrite> writes = LevelWrites(64);
  std::chrono::steady_clock::time_point requested;
  std::thread requester([&] {
    e2e::WaitUntil([&] { return server_->PeakWrites() >= 1; }, 10);
    requested = std::chrono::steady_clock::now();
    dosrt::RequestTermination(SIGTERM);
  });
  const std::size_t whole = fs.WriteBatch(handle_, writes);
  const auto returned = std::chrono::steady_clock::now();
  requester.join();
  std::size_t not_made = 0;
  for (const platform::BatchWrite& write : writes) {
    EXPECT_NE(write.result.outcome, platform::WriteOutcome::kFailed) << write.result.reason;
    not_made += write.result.outcome == platform::WriteOutcome::kNotMade ? 1 : 0;
  }
  EXPECT_EQ(whole + not_made, writes.size());
  EXPECT_TRUE(SameBytes(OnServer(), ExpectedAfter(before_, writes)));
  if (GetParam() == WriteWay::kOneByOne) {
    EXPECT_LE(whole, 2u);
  }
  // 50 ms, the rounds of the server's slots that the writes made took, and
  // room for a loaded machine.
  const double rounds = std::ceil(static_cast<double>(whole) / kThreads) + 1;
  EXPECT_LT(std::chrono::duration<double>(returned - requested).count(), 0.05 + rounds * kDelay + 0.5);
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchWrites, ::testing::Values(WriteWay::kRing, WriteWay::kOneByOne), WayName);
INSTANTIATE_TEST_SUITE_P(Ways, BatchWritesOnAServer, ::testing::Values(WriteWay::kRing, WriteWay::kOneByOne), WayName);

// The way is chosen once per process; the environment can ask for the
// one-by-one way, or for the ring on local disks too, and the words say
// which it is.
TEST(WriteWay, ChosenOnceAndToldInWords) {
  const auto way_in_a_child = [](const char* asked, std::string_view ring_words) {
    const pid_t child = fork();
    if (child == 0) {
      ForgetWriteWay();
      if (asked != nullptr) setenv("KESTRAN_WRITES", asked, 1);
      const WriteWay way = BatchWriteWay();
      const bool told = BatchWriteWayWords() == (way == WriteWay::kRing ? ring_words : "writes: one by one");
      _exit(told ? (way == WriteWay::kRing ? 10 : 11) : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  constexpr std::string_view kOnServers = "writes: io_uring on file servers, one by one on local disks";
  EXPECT_EQ(way_in_a_child("one-by-one", kOnServers), 11);
  const int ring = UseWriteWay(WriteWay::kRing) ? 10 : 11;
  EXPECT_EQ(way_in_a_child(nullptr, kOnServers), ring);
  EXPECT_EQ(way_in_a_child("io_uring", "writes: io_uring"), ring);
}

// A filter that refuses io_uring, at its setup or at the first submission,
// leaves the process the one-by-one way, and its batches written.
TEST(WriteWay, AFilterThatRefusesTheRingLeavesTheWritesOneByOne) {
  fakes::TempDir dir;
  for (const long refused : {__NR_io_uring_setup, __NR_io_uring_enter}) {
    SCOPED_TRACE(refused);
    dir.Write("OVUSERS.DAT", RecordsOf(3));
    const pid_t child = fork();
    if (child == 0) {
      ForgetWriteWay();
      struct sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refused), 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(3);
      }
      const int fd = open((dir.path() + "/OVUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
      std::vector<platform::BatchWrite> writes = LevelWrites(3);
      const bool written = WriteBatchAt(fd, writes) == 3;
      _exit(BatchWriteWay() == WriteWay::kOneByOne && written ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no system-call filter can be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string expected = RecordsOf(3);
    for (std::size_t i = 0; i < 3; ++i) expected.replace(i * kRecord + kLevelAt, 2, kNewLevel);
    EXPECT_EQ(dir.Read("OVUSERS.DAT"), expected);
  }
}

// A ring holds a descriptor of its own while it is set up.
bool ARingIsSetUp() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[io_uring]") return true;
  }
  return false;
}

// The ring's setup costs more than a local disk's many writes: batches on
// a local disk set none up, unless the ring is asked for everywhere.
TEST(WriteWay, ALocalDisksBatchesSetUpNoRing) {
  if (!UseWriteWay(WriteWay::kRing)) GTEST_SKIP() << "no io_uring here";
  ForgetWriteWay();
  fakes::TempDir dir;
  for (const char* asked : {static_cast<const char*>(nullptr), "one-by-one", "io_uring"}) {
    SCOPED_TRACE(asked == nullptr ? "nothing asked" : asked);
    dir.Write("OVUSERS.DAT", RecordsOf(3));
    const pid_t child = fork();
    if (child == 0) {
      ForgetWriteWay();
      if (asked != nullptr) setenv("KESTRAN_WRITES", asked, 1);
      const int fd = open((dir.path() + "/OVUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
      std::vector<platform::BatchWrite> writes = LevelWrites(3);
      const bool written = WriteBatchAt(fd, writes, false) == 3;
      const bool everywhere = asked != nullptr && std::string_view(asked) == "io_uring";
      _exit(written && ARingIsSetUp() == everywhere ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
}  // namespace kestran::linux
