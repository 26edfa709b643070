// Beside other processes on one board: two kestran runs at once, where one
// waits for the other and nothing is lost or done twice, and another program's
// record lock held for less and for more than the engine's time-out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"
#include "system_call_trace.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 300;      // two buffer loads
constexpr int kLockedRecord = 250;  // in the second load
constexpr double kLimit = 30;

class BesideOthers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<PlainUser> users;
    for (int i = 0; i < kUsers; ++i) {
      users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 5)});
    }
    board_ = PlainUserFile(users);
    dir_.Write("OVUSERS.DAT", board_);
  }

  KestranProcess Start(const std::vector<std::string>& arguments) const {
    return KestranProcess(dir_.path(), arguments, BareStart());
  }

  // The log's blocks, each from its empty first line to its closing rule.
  std::vector<std::vector<std::string>> LogBlocks() const {
    std::vector<std::vector<std::string>> blocks;
    for (const std::string& line : CrLfLines(dir_.Read("KESTRAN.LOG"))) {
      if (line.empty()) blocks.emplace_back();
      if (!blocks.empty()) blocks.back().push_back(line);
    }
    return blocks;
  }

  // The names of a block's change lines with this tail.
  static std::vector<std::string> Changes(const std::vector<std::string>& block, const std::string& tail) {
    std::string text;
    for (const std::string& line : block) text += line + "\r\n";
    return LoggedNames(text, tail);
  }

  WorkDir dir_;
  std::string board_;
};

// The first run stalls on a record another program holds; the second starts
// meanwhile and waits for the first to let go of the log and the user file.
// Then each does its whole job once: the second sees the first's changes.
TEST_F(BesideOthers, TwoRunsAtOnceOneWaitsAndNothingIsLostOrDoubled) {
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), kLockedRecord * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  KestranProcess first = Start({"/S=10", "/N=20", "/L", "/Q"});
  ASSERT_TRUE(first.WaitUntilAsleep());  // retrying the locked block
  KestranProcess second = Start({"/S=20", "/N=30", "/L", "/Q"});
  ASSERT_TRUE(second.WaitUntilAsleep());  // waiting for the log the first holds
  lock.Release();
  RunResult a = first.Wait(kLimit), b = second.Wait(kLimit);
  EXPECT_EQ(a.exit_code, 0) << a.out;
  EXPECT_EQ(b.exit_code, 0) << b.out;

  // Every level 10 went to 20 and then, with the 20s, to 30; nothing else.
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), Changed(Changed(board_, 10, 20), 20, 30));
  std::vector<std::string> tens, tens_and_twenties;
  for (int i = 0; i < kUsers; ++i) {
    if (LevelOf(board_, i) == 10) tens.push_back(NameOf(board_, i));
    if (LevelOf(board_, i) == 10 || LevelOf(board_, i) == 20) tens_and_twenties.push_back(NameOf(board_, i));
  }
  // Two whole blocks, the first run's first, neither inside the other.
  const auto blocks = LogBlocks();
  ASSERT_EQ(blocks.size(), 2u) << dir_.Read("KESTRAN.LOG");
  EXPECT_EQ(Changes(blocks[0], " was upgraded from 10 to 20."), tens);
  EXPECT_TRUE(Changes(blocks[0], " was upgraded from 20 to 30.").empty());
  EXPECT_EQ(Changes(blocks[1], " was upgraded from 20 to 30."), tens_and_twenties);
  EXPECT_TRUE(Changes(blocks[1], " was upgraded from 10 to 20.").empty());
  for (const auto& block : blocks) {
    EXPECT_EQ(block.back(), std::string(79, '-'));
    EXPECT_NE(block[block.size() - 2].find("Run Time: "), std::string::npos);
  }
}

// Another program's lock on a record: let go within the engine's time-out,
// the run waits and does its whole job; held past it, the run ends with the
// fatal access error after the first load's changes, which the log names.
TEST_F(BesideOthers, RecordLockHeldForLessAndForMoreThanTheTimeOut) {
  struct Case {
    const char* what;
    bool released;
    int exit_code;
  };
  for (Case c : {Case{"less", true, 0}, Case{"more", false, 5}}) {
    dir_.Write("OVUSERS.DAT", board_);
    std::filesystem::remove(dir_.PathOf("KESTRAN.LOG"));
    std::filesystem::remove(dir_.PathOf("MORVETIX.ERR"));
    ByteLock lock(dir_.PathOf("OVUSERS.DAT"), kLockedRecord * kRecord, kRecord);
    ASSERT_TRUE(lock.held());
    KestranProcess run = Start({"/S=10", "/N=20", "/L", "/Q"});
    ASSERT_TRUE(run.WaitUntilAsleep()) << c.what;
    if (c.released) lock.Release();
    RunResult r = run.Wait(kLimit);
    lock.Release();
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << r.out;
    std::vector<std::string> changed;
    ASSERT_TRUE(HoldsAPrefixOfTheChanges(board_, dir_.Read("OVUSERS.DAT"), 10, 20, changed)) << c.what;
    EXPECT_EQ(changed.size(), c.released ? CountLevel(board_, 10) : CountLevel(board_.substr(0, 208 * kRecord), 10))
        << c.what;
    EXPECT_TRUE(LogNamesTheChanges(LoggedNames(dir_.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed,
                                   true))
        << c.what;
    if (!c.released) {
      EXPECT_TRUE(r.OutHas("DOS ERROR: File access denied")) << r.out;
    }
  }
}

// Another program puts a new file in the user file's place (a rename over
// it) while the run waits for a record: the run's changes went to the file
// it opened, which no name leads to any more. The run says so on standard
// error and in the log, and ends with exit code 1; the new file is as it
// was put there.
TEST_F(BesideOthers, AUserFileReplacedDuringTheRunIsTold) {
  const std::string replacement = board_.substr(0, 10 * kRecord);
  dir_.Write("NEW.DAT", replacement);
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), kLockedRecord * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  KestranProcess run = Start({"/S=10", "/N=20", "/L", "/Q"});
  ASSERT_TRUE(run.WaitUntilAsleep());
  std::filesystem::rename(dir_.PathOf("NEW.DAT"), dir_.PathOf("OVUSERS.DAT"));
  lock.Release();
  const RunResult r = run.Wait(kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string words = "OVUSERS.DAT was replaced during the run; its changes went to the file it replaced";
  EXPECT_EQ(r.err, "kestran: " + words + "\n");
  EXPECT_NE(dir_.Read("KESTRAN.LOG").find(words), std::string::npos) << dir_.Read("KESTRAN.LOG");
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), replacement);
}

// Every user of a file this long a match: a run of a few tenths of a
// second, several of the scan's lock windows of 48 ms one after another.
std::string ManyMatchingUsers() {
  constexpr int kManyUsers = 300000;
  std::string board(static_cast<std::size_t>(kManyUsers) * kRecord, '\0');
  for (std::size_t r = 0; r < static_cast<std::size_t>(kManyUsers); ++r) {
    board[r * kRecord] = 1;
    board[r * kRecord + 1] = 'U';
    board[r * kRecord + kLevelAt] = 10;
  }
  return board;
}

// A neighbour that polls for a lock on the whole file, as DOS programs do
// (the call fails at once, it tries again a millisecond later, on the
// handle it keeps open), gets it now and then during a long run, not only
// once the run has ended.
TEST(Neighbours, OneThatPollsForTheWholeFileGetsItDuringTheRun) {
  WorkDir dir;
  const std::string board = ManyMatchingUsers();
  dir.Write("OVUSERS.DAT", board);
  const int fd = open(dir.PathOf("OVUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  KestranProcess run(dir.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  using Clock = std::chrono::steady_clock;
  double longest = 0;
  int got = 0;
  std::optional<Clock::time_point> refused_since;
  const Clock::time_point start = Clock::now();
  while (!run.Exited()) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0) {
      whole.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &whole);
      if (refused_since) {
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - *refused_since).count());
        ++got;
      }
      refused_since.reset();
    } else if (!refused_since) {
      refused_since = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  const RunResult r = run.Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountLevel(dir.Read("OVUSERS.DAT"), 20), board.size() / kRecord);
  // About 50 ms at most. On a loaded machine the run is slower, the
  // neighbour's sleeps run long and may miss a gap, and either may be put
  // off while the other holds the lock: still it gets in time after time.
  const std::string said = "the neighbour waited " + std::to_string(longest * 1000) + " ms at most; it got the file " +
                           std::to_string(got) + " times during the run of " + std::to_string(run_seconds * 1000) +
                           " ms";
  EXPECT_GE(got, 3) << said;
  EXPECT_TRUE(longest < 0.15 || longest < run_seconds / 4) << said;
}

// The gaps are for neighbours: a run on a file no other process has open
// leaves none (it never sleeps); beside one that has the file open, if only
// for reading, it leaves one after every 48 ms of locks.
TEST(Neighbours, ARunAloneLeavesNoGaps) {
  const TraceSupport support = CheckTracing();
  if (!support.usable) GTEST_SKIP() << support.reason;
  for (const bool beside_a_neighbour : {false, true}) {
    WorkDir dir;
    dir.Write("OVUSERS.DAT", ManyMatchingUsers());
    const int kept = beside_a_neighbour ? open(dir.PathOf("OVUSERS.DAT").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const std::string trace_path = dir.PathOf("sleeps.trace");
    StartOptions options = BareStart();
    options.environment_changes.push_back("ASAN_OPTIONS=detect_leaks=0");  // no leak check under ptrace
    const RunResult r = Process(StracePath(), {"-f", "-qq", "--seccomp-bpf", "-e", "trace=nanosleep,clock_nanosleep",
                                               "-o", trace_path, KESTRAN_BINARY, "/S=10", "/N=20", "/Q"},
                                dir.path(), options)
                            .Wait(kLimit);
    if (kept >= 0) close(kept);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string trace = dir.Read("sleeps.trace");
    std::size_t sleeps = 0;
    for (std::size_t at = trace.find("nanosleep("); at != std::string::npos; at = trace.find("nanosleep(", at + 1)) {
      ++sleeps;
    }
    if (beside_a_neighbour) {
      EXPECT_GE(sleeps, 1u) << trace;
    } else {
      EXPECT_EQ(sleeps, 0u) << trace;
    }
  }
}

}  // namespace
}  // namespace kestran::e2e
