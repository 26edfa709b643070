// What a person at a real terminal (tmux) sees while kestran runs and after
// it ends: the screen during a quick scan and during retries, the prompt
// below the screen after a termination request, and nothing typed during the
// closing wait left for the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_users.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

std::string Kestran(const std::string& arguments) { return "'" + std::string(KESTRAN_BINARY) + "' " + arguments; }

// A quick run of a large file shows its checking line while it scans, not a
// blank terminal: the run is stopped halfway and the terminal read.
TEST_F(Terminal, QuickRunShowsTheCheckingLineMidScan) {
  constexpr long long kUsers = 2'000'000;
  const long long size = kUsers * kRecord;
  {
    // All-zero records, none of level 10, taking no room on the disk.
    int fd = open(dir.PathOf("OVUSERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  Start(Kestran("/S=10 /N=20 /Q") + "; echo EXIT=$?; sleep 30");
  const pid_t run = WaitForChild();
  ASSERT_GT(run, 0);
  // A good way into the file, and well over a frame time after the start,
  // the run is stopped where it stands.
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::seconds(60);
  auto far_enough = [&] {
    const long long read = BytesRead(run);
    return read >= size * 9 / 10 ||
           (read >= size / 3 && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(200));
  };
  while (!far_enough() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_GT(BytesRead(run), 0) << "the run was not watched: " << Capture(false);
  ASSERT_LT(BytesRead(run), size) << "the scan ended before it could be watched";
  kill(run, SIGSTOP);
  while (StatField(run, 0) != "T" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<std::string> screen = Lines(CaptureWhen("Checking 2000000 users....", 5));
  EXPECT_EQ(screen[4], std::string(26, ' ') + "Checking 2000000 users....");
  EXPECT_TRUE(Has(screen[6], "Checking Users with a Security Level of 10,")) << screen[6];
  kill(run, SIGKILL);
}

// While another program holds the user file, the retries do not leave the
// terminal blank: the header stands, and the run goes on once it is free.
TEST_F(Terminal, HeldUserFileShowsTheHeaderDuringTheRetries) {
  dir.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}, {"BOB", 3}}));
  int held = open(dir.PathOf("OVUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);  // not the tmux server's too
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  Start(Kestran("/S=10 /N=20") + "; echo EXIT=$?; sleep 30");
  const std::string during = CaptureWhen("Logging is turned Off.", 4);
  EXPECT_TRUE(Has(during, "Checking Users with a Security Level of 10,")) << during;
  EXPECT_FALSE(Has(during, "An error occurred")) << during;
  close(held);  // the lock goes with the handle

  const std::vector<std::string> end = Lines(CaptureWhen("EXIT="));
  EXPECT_EQ(end[11], "EXIT=0");
  EXPECT_EQ(LevelOf(dir.Read("OVUSERS.DAT"), 0), 20);
}

// A run ended by SIGTERM leaves the shell's prompt below everything it drew:
// below the header in quick mode, below the progress window (the terminal
// scrolled for it) on the full screen, with the line that says why between.
TEST_F(Terminal, TerminationLeavesThePromptBelowTheScreen) {
  struct Case {
    const char* name;
    std::string switches;
    std::string line_above_prompt;
  };
  const Case cases[] = {
      {"quick", "/S=10 /N=20 /Q /L", "         ╘" + Repeat("═", 59) + "╛"},
      {"full screen", "/S=10 /N=20 /L", "               └" + Repeat("─", 46) + "┘"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlainUser> users(300, PlainUser{"OTHER", 1});
    for (int n = 0; n < 300; n += 7) users[n] = {"MATCH" + std::to_string(n), 10};
    dir.Write("OVUSERS.DAT", PlainUserFile(users));
    // A record past the first buffer load is locked by another program, so
    // the scan waits there while the request comes.
    ByteLock lock(dir.PathOf("OVUSERS.DAT"), 250 * kRecord, kRecord);
    ASSERT_TRUE(lock.held());

    Start(Kestran(c.switches) + "; echo EXIT=$?; sleep 30");
    const pid_t run = WaitForChild();
    ASSERT_GT(run, 0);
    ASSERT_TRUE(Has(CaptureWhen("Checking 300 users....", 5), "Checking 300 users....")) << Capture(false);
    kill(run, SIGTERM);
    lock.Release();

    const std::vector<std::string> end = Lines(CaptureWhen("EXIT=", 10));
    std::size_t prompt = 0;
    while (prompt < end.size() && end[prompt] != "EXIT=143") ++prompt;
    ASSERT_LT(prompt, end.size()) << Capture(false);
    // The line on standard error comes below the screen, then the prompt.
    ASSERT_GT(prompt, 1u);
    EXPECT_EQ(end[prompt - 1].rfind("kestran: stopped by SIGTERM after ", 0), 0u) << end[prompt - 1];
    EXPECT_EQ(end[prompt - 2], c.line_above_prompt);
    EXPECT_TRUE(Has(Capture(false), "Checking Users with a Security Level of 10,"));
    Shell(Tmux("kill-server") + " 2>/dev/null");
  }
}

// With the screen going to a file and the keys coming from the terminal, a
// key typed during the closing wait ends it and nothing typed reaches the
// shell afterwards.
TEST_F(Terminal, KeysTypedDuringTheClosingWaitNeverReachTheShell) {
  dir.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}, {"BOB", 3}}));
  Start(Kestran("/S=10 /N=20 /L") + " > screen.txt; echo EXIT=$?; IFS= read -r -t 1 -n 20 left; " +
        "printf 'LEFT=[%s]\\n' \"$left\"; sleep 30");
  ASSERT_TRUE(WaitForFileText(dir.PathOf("KESTRAN.LOG"), "Run Time: ", 10));
  const auto typed = std::chrono::steady_clock::now();
  Keys("abc Enter");
  const std::vector<std::string> end = Lines(CaptureWhen("LEFT="));
  EXPECT_LT(std::chrono::steady_clock::now() - typed, std::chrono::seconds(2)) << "the key ended the wait";
  std::string left;
  for (const std::string& line : end) {
    if (line.rfind("LEFT=", 0) == 0) left = line;
  }
  EXPECT_EQ(left, "LEFT=[]");
  EXPECT_TRUE(Has(dir.Read("screen.txt"), "2 users were checked!"));
  EXPECT_EQ(dir.Read("screen.txt").find('\x1b'), std::string::npos);
}

// Run in the background from an interactive shell, with the screen going to
// a file, kestran leaves the terminal's mode and the keys typed at it alone:
// the terminal never stops it, and what is typed is the shell's.
TEST_F(Terminal, ABackgroundRunIsNeverStoppedByTheTerminal) {
  dir.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}, {"BOB", 3}}));
  // The terminal's stop signals as an interactive shell leaves them for its jobs.
  Start("set -m; env --default-signal=TTOU,TTIN " + Kestran("/S=10 /N=20 /L") +
        " > screen.txt & IFS= read -r line; wait $!; echo BG=$? \"$line\"; sleep 30");
  ASSERT_TRUE(WaitForFileText(dir.PathOf("KESTRAN.LOG"), "Run Time: ", 10));
  Keys("typed Enter");  // during the closing wait
  EXPECT_TRUE(Has(CaptureWhen("BG=", 15), "BG=0 typed")) << Capture(false);
  EXPECT_TRUE(Has(dir.Read("screen.txt"), "2 users were checked!"));
}

}  // namespace
}  // namespace kestran::e2e
