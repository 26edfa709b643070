// Keys that signal, typed at a real terminal (tmux): Ctrl-C stops a run as
// SIGINT does and says so on standard error; during the closing wait, with
// the scan complete, it is a key like any other; Ctrl-Z and Ctrl-\ do
// nothing to the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 300;

std::string Kestran(const std::string& arguments) { return "'" + std::string(KESTRAN_BINARY) + "' " + arguments; }

// Every seventh user of level 10; a record past the first buffer load is
// locked by another program, so the scan waits there while keys are typed.
class KeysThatSignal : public Terminal {
 protected:
  void WriteBoard() {
    std::vector<PlainUser> users(kUsers, PlainUser{"OTHER", 1});
    for (int n = 0; n < kUsers; n += 7) users[n] = {"MATCH" + std::to_string(n), 10};
    board_ = PlainUserFile(users);
    dir.Write("OVUSERS.DAT", board_);
  }
  // The line that starts with `start`, or "".
  static std::string LineStarting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return "";
  }

  std::string board_;
};

TEST_F(KeysThatSignal, CtrlCStopsTheScanBetweenRecords) {
  WriteBoard();
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), 250 * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  Start(Kestran("/S=10 /N=20 /L") + "; echo EXIT=$?; sleep 30");
  ASSERT_GT(WaitForChild(), 0);
  ASSERT_TRUE(Has(CaptureWhen("Checking 300 users....", 5), "Checking 300 users....")) << Capture(false);
  Keys("C-c");
  lock.Release();

  const std::vector<std::string> end = Lines(CaptureWhen("EXIT=", 10));
  EXPECT_EQ(LineStarting(end, "EXIT="), "EXIT=130") << Capture(false);
  // The changes on disk are a prefix of the matches, and the log and the
  // line on standard error both count them.
  const std::string after = dir.Read("OVUSERS.DAT");
  ASSERT_EQ(after.size(), board_.size());
  int changed = 0;
  for (int n = 0; n < kUsers; ++n) changed += LevelOf(after, n) == 20;
  EXPECT_LT(changed, static_cast<int>(CountLevel(board_, 10))) << "the scan stopped early";
  const std::string first_records = board_.substr(0, 7 * changed * kRecord);
  EXPECT_EQ(after, Changed(first_records, 10, 20) + board_.substr(first_records.size()));
  const std::string line = LineStarting(end, "kestran: ");
  const std::string head = "kestran: stopped by Ctrl-C after ";
  ASSERT_EQ(line.rfind(head, 0), 0u) << Capture(false);
  const std::string looked_at = line.substr(head.size(), line.find(' ', head.size()) - head.size());
  EXPECT_EQ(line, head + looked_at + " of 300 users, " + std::to_string(changed) + " changed");
  EXPECT_TRUE(Has(dir.Read("KESTRAN.LOG"), "Stopped after " + looked_at + " of 300 users.\r\n"));
  EXPECT_FALSE(dir.Exists("MORVETIX.ERR"));
}

TEST_F(KeysThatSignal, CtrlCDuringTheClosingWaitEndsItAsAKey) {
  dir.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}, {"BOB", 3}}));
  Start(Kestran("/S=10 /N=20 /L") + "; echo EXIT=$?; sleep 30");
  ASSERT_TRUE(WaitForFileText(dir.PathOf("KESTRAN.LOG"), "Run Time: ", 10));
  const auto typed = std::chrono::steady_clock::now();
  Keys("C-c");
  const std::vector<std::string> end = Lines(CaptureWhen("EXIT=", 10));
  EXPECT_LT(std::chrono::steady_clock::now() - typed, std::chrono::seconds(2)) << "the key ended the wait";
  EXPECT_EQ(LineStarting(end, "EXIT="), "EXIT=0") << Capture(false);
  EXPECT_EQ(LineStarting(end, "kestran:"), "") << Capture(false);
  EXPECT_EQ(LevelOf(dir.Read("OVUSERS.DAT"), 0), 20);
  EXPECT_FALSE(Has(dir.Read("KESTRAN.LOG"), "Stopped after"));
}

TEST_F(KeysThatSignal, CtrlZAndCtrlBackslashDoNothingToTheRun) {
  WriteBoard();
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), 250 * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  Start(Kestran("/S=10 /N=20 /Q") + "; echo EXIT=$?; sleep 30");
  const pid_t run = WaitForChild();
  ASSERT_GT(run, 0);
  ASSERT_TRUE(Has(CaptureWhen("Checking 300 users....", 5), "Checking 300 users....")) << Capture(false);
  Keys("C-z");
  Keys("C-\\\\");
  // Had the terminal stopped the run, it would show as stopped now.
  EXPECT_NE(StatField(run, 0), "T");
  lock.Release();
  const std::vector<std::string> end = Lines(CaptureWhen("EXIT=", 10));
  EXPECT_EQ(LineStarting(end, "EXIT="), "EXIT=0") << Capture(false);
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), Changed(board_, 10, 20));
}

}  // namespace
}  // namespace kestran::e2e
