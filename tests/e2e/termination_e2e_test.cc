// Termination requests sent to a running kestran: the scan stops between two
// records, the change log keeps exactly the changes that reached the file,
// and the process ends with 128 + the signal's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 300;
constexpr double kLimit = 15;  // seconds a run may take
constexpr int kFirstLoad = 208;  // records of one 65520-byte buffer load

class TerminationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunSampleTool(dir_.path(), {"OVUSERS.DAT", std::to_string(kUsers), "1"}).exit_code, 0);
    before_ = dir_.Read("OVUSERS.DAT");
    ASSERT_EQ(before_.size(), static_cast<std::size_t>(kRecord * kUsers));
  }

  // kestran in the test's directory; no key comes on its input, so waits run their time.
  KestranProcess Start(const std::vector<std::string>& arguments) const {
    return KestranProcess(dir_.path(), arguments, BareStart(true));
  }

  // Every user of level 10 among the records of the first buffer load has
  // level 20 in the file.
  bool FirstLoadChanged() const {
    const std::string now = dir_.Read("OVUSERS.DAT");
    if (now.size() != before_.size()) return false;
    for (int i = 0; i < kFirstLoad; ++i) {
      if (LevelOf(before_, i) == 10 && LevelOf(now, i) != 20) return false;
    }
    return true;
  }

  WorkDir dir_;
  std::string before_;
};

TEST_F(TerminationEndToEnd, TermStopsTheScanBetweenRecordsAndKeepsTheLogTrue) {
  // A record behind the first buffer load is locked by another program, so
  // the scan stalls there while the request arrives; the retries end at
  // their next wait, the block is not read, and the scan stops there.
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), 250 * kRecord, kRecord);
  ASSERT_TRUE(lock.held());

  KestranProcess run = Start({"/S=10", "/N=20", "/L", "/Q"});
  // Every match of the first load is on disk and the program waits to try
  // the locked load again: the request arrives while the scan stalls.
  ASSERT_TRUE(WaitUntil([&] { return FirstLoadChanged(); }, kLimit));
  ASSERT_TRUE(run.WaitUntilAsleep(kLimit));
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.WaitUntilTaken(SIGTERM, kLimit));
  lock.Release();
  RunResult r = run.Wait(kLimit);
  EXPECT_EQ(r.exit_code, 143);
  EXPECT_EQ(r.killed_by, 0) << "the request ends the program, not the signal";

  std::string after = dir_.Read("OVUSERS.DAT");
  ASSERT_EQ(after.size(), before_.size());
  std::vector<std::string> changed;
  int untouched_matches = 0;
  for (int i = 0; i < kUsers; ++i) {
    int old_level = LevelOf(before_, i), new_level = LevelOf(after, i);
    if (old_level != new_level) {
      EXPECT_EQ(old_level, 10) << i;
      EXPECT_EQ(new_level, 20) << i;
      changed.push_back(NameOf(after, i));
    } else if (old_level == 10) {
      ++untouched_matches;
    }
    // Nothing but the level of a changed record moves.
    std::string a = after.substr(i * kRecord, kRecord);
    std::string b = before_.substr(i * kRecord, kRecord);
    a.replace(kLevelAt, 2, "..");
    b.replace(kLevelAt, 2, "..");
    EXPECT_EQ(a, b) << i;
  }
  EXPECT_FALSE(changed.empty());
  EXPECT_GT(untouched_matches, 0) << "the scan went on past the request";
  EXPECT_EQ(LoggedNames(dir_.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed);
  EXPECT_FALSE(dir_.Exists("MORVETIX.ERR"));

  // The log's block and standard error both say how far the scan came.
  const std::string head = "kestran: stopped by SIGTERM after ";
  ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  const std::string looked_at = r.err.substr(head.size(), r.err.find(' ', head.size()) - head.size());
  EXPECT_EQ(r.err, head + looked_at + " of " + std::to_string(kUsers) + " users, " +
                       std::to_string(changed.size()) + " changed\n");
  const std::string log = dir_.Read("KESTRAN.LOG");
  const std::string summary = "Stopped after " + looked_at + " of " + std::to_string(kUsers) + " users.\r\n" +
                              std::string(79, '-') + "\r\n" + std::to_string(changed.size()) +
                              " users were upgraded from Level 10 to 20 Security!\r\n     Run Time: ";
  EXPECT_NE(log.find(summary), std::string::npos) << log;
}

TEST_F(TerminationEndToEnd, RequestsDuringTheClosingWaitEndItAtOnce) {
  struct Case {
    int signal_number;
    int code;
  };
  for (Case c : {Case{SIGHUP, 129}, Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    std::filesystem::remove(dir_.PathOf("KESTRAN.LOG"));
    KestranProcess run = Start({"/S=10", "/N=20", "/L"});
    ASSERT_TRUE(WaitForFileText(dir_.PathOf("KESTRAN.LOG"), "Run Time: ", 3)) << c.signal_number;
    auto sent = std::chrono::steady_clock::now();
    run.Signal(c.signal_number);
    RunResult r = run.Wait(kLimit);
    EXPECT_EQ(r.exit_code, c.code) << c.signal_number;
    EXPECT_EQ(r.killed_by, 0) << c.signal_number;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1)) << c.signal_number;
    EXPECT_FALSE(dir_.Exists("MORVETIX.ERR"));
    // The final screen still reaches the output.
    EXPECT_TRUE(r.OutHas("users were upgraded!")) << r.out;
    dir_.Write("OVUSERS.DAT", before_);
  }
}

// Started under nohup, a run lives through a hang-up: it ends by itself
// after its closing wait with exit code 0, the log complete.
TEST_F(TerminationEndToEnd, AHangUpDoesNotEndARunStartedUnderNohup) {
  Process run("/usr/bin/nohup", {KESTRAN_BINARY, "/S=10", "/N=20", "/L"}, dir_.path(), BareStart(true));
  ASSERT_TRUE(WaitForFileText(dir_.PathOf("KESTRAN.LOG"), "Run Time: ", 5));
  run.Signal(SIGHUP);
  RunResult r = run.Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.killed_by, 0);
  EXPECT_TRUE(r.OutHas("users were upgraded!")) << r.out;
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), Changed(before_, 10, 20));
}

// A request while the user file's open is retried (another holds it with
// flock, so every attempt is refused) ends the run at the next wait with
// 143, not with the read error after the whole five seconds of retries.
TEST_F(TerminationEndToEnd, RequestDuringTheOpenRetriesEndsThemAtTheNextWait) {
  const int holder = open(dir_.PathOf("OVUSERS.DAT").c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  KestranProcess run = Start({"/S=10", "/N=20", "/Q"});
  ASSERT_TRUE(run.WaitUntilCatching(SIGTERM));
  run.Signal(SIGTERM);
  RunResult r = run.Wait(kLimit);
  EXPECT_EQ(r.exit_code, 143) << r.out;
  EXPECT_EQ(r.killed_by, 0);
  EXPECT_LT(r.seconds, 3) << "the retries ran on";
  EXPECT_FALSE(r.OutHas("An error occurred reading OVUSERS.DAT!")) << r.out;
  close(holder);
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), before_);
}

}  // namespace
}  // namespace kestran::e2e
