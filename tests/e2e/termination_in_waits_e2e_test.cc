// A termination request while kestran waits for another program, at every
// kind of wait: a transfer's retries (a block's read, a record's write-back)
// and an open's retries. The wait gives way at once, the transfer being
// retried is not done, and the run ends as a termination within a second:
// 128 + the signal, the log's block closed with how far the scan came, and
// the log naming exactly the changes on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 300;  // two buffer loads, of 208 and 92 records
constexpr double kLimit = 30;
const std::string kChangeTail = " was upgraded from 10 to 20.";

// A whole-file lock (flock) another program holds, as another kestran run does.
class FileHold {
 public:
  explicit FileHold(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FileHold() {
    if (fd_ >= 0) close(fd_);
  }
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

struct Wait {
  const char* name;
  int signal_number;
  // The record another program locks (a write lock holds up the read of its
  // block, a read lock the write-back of a match); -1: none.
  int locked_record;
  short lock_type;
  const char* held_file;  // a file another program holds with flock, or nullptr
  // What standard error says after "kestran: stopped by SIGxxx ".
  const char* how_far;
};

class TerminationInAWait : public ::testing::TestWithParam<Wait> {
 protected:
  void SetUp() override {
    std::vector<PlainUser> users;
    for (int i = 0; i < kUsers; ++i) {
      users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : 5)});
    }
    board_ = PlainUserFile(users);
    dir_.Write("OVUSERS.DAT", board_);
    dir_.Write("KESTRAN.LOG", "");
  }

  WorkDir dir_;
  std::string board_;
};

TEST_P(TerminationInAWait, EndsTheRunWithinASecondAndKeepsTheLogTrue) {
  const Wait& w = GetParam();
  std::unique_ptr<ByteLock> lock;
  if (w.locked_record >= 0) {
    lock = std::make_unique<ByteLock>(dir_.PathOf("OVUSERS.DAT"), off_t{w.locked_record} * kRecord, kRecord,
                                      w.lock_type);
    ASSERT_TRUE(lock->held());
  }
  std::unique_ptr<FileHold> hold;
  if (w.held_file != nullptr) {
    hold = std::make_unique<FileHold>(dir_.PathOf(w.held_file));
    ASSERT_TRUE(hold->held());
  }
  KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart(true));
  ASSERT_TRUE(run.WaitUntilCatching(w.signal_number));
  // Asleep in the retries' wait: well after the first attempt, well before
  // the time-out.
  ASSERT_TRUE(WaitUntil([&] { return run.SecondsSinceStart() > 1.2; }, kLimit));
  ASSERT_TRUE(run.WaitUntilAsleep(kLimit));
  const auto sent = std::chrono::steady_clock::now();
  run.Signal(w.signal_number);
  RunResult r = run.Wait(kLimit);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_EQ(r.exit_code, 128 + w.signal_number) << r.out << r.err;
  EXPECT_EQ(r.killed_by, 0);
  // The wait gives way within 50 ms; the bound leaves a loaded machine its
  // start-up and exit, and is still far short of the time-out's end.
  EXPECT_LT(seconds, 2.5) << "the wait did not give way";
  EXPECT_FALSE(dir_.Exists("MORVETIX.ERR"));
  // The wait was told once when it had lasted a second; the end's line follows.
  const std::string waited = "kestran: waiting for ";
  ASSERT_EQ(r.err.rfind(waited, 0), 0u) << r.err;
  const std::string end_line = r.err.substr(r.err.find('\n') + 1);
  EXPECT_EQ(end_line.rfind("kestran: stopped by " + std::string(w.signal_number == SIGINT ? "SIGINT " : "SIGTERM ") +
                               w.how_far,
                           0),
            0u)
      << r.err;

  std::vector<std::string> changed;
  ASSERT_TRUE(HoldsAPrefixOfTheChanges(board_, dir_.Read("OVUSERS.DAT"), 10, 20, changed));
  const std::string log = dir_.Read("KESTRAN.LOG");
  EXPECT_TRUE(LogNamesTheChanges(LoggedNames(log, kChangeTail), changed, true)) << log;
  if (w.held_file == nullptr) {
    // The block ends as a stopped run's block does.
    const std::string how_far = w.how_far;
    const std::string looked_at = how_far.substr(std::string("after ").size(), how_far.find(" of ") - 6);
    EXPECT_NE(log.find("Stopped after " + looked_at + " of " + std::to_string(kUsers) + " users.\r\n" +
                       std::string(79, '-') + "\r\n" + std::to_string(changed.size()) + " users were upgraded"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, TerminationInAWait,
    ::testing::Values(
        // The second block's read waits for a board's write lock on user 250.
        Wait{"TermDuringTheRetriesOfABlocksRead", SIGTERM, 250, F_WRLCK, nullptr, "after 208 of 300 users, 70 changed"},
        Wait{"IntDuringTheRetriesOfABlocksRead", SIGINT, 250, F_WRLCK, nullptr, "after 208 of 300 users, 70 changed"},
        // User 99's write-back waits for a board's read lock on it.
        Wait{"TermDuringTheRetriesOfAWriteBack", SIGTERM, 99, F_RDLCK, nullptr, "after 99 of 300 users, 33 changed"},
        Wait{"IntDuringTheRetriesOfAWriteBack", SIGINT, 99, F_RDLCK, nullptr, "after 99 of 300 users, 33 changed"},
        // The opens wait for another run's hold on the file.
        Wait{"TermDuringTheRetriesOfTheUserFilesOpen", SIGTERM, -1, F_WRLCK, "OVUSERS.DAT", "before the scan"},
        Wait{"IntDuringTheRetriesOfTheLogsOpen", SIGINT, -1, F_WRLCK, "KESTRAN.LOG", "before the scan"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::e2e
