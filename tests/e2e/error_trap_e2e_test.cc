// Whole runs of kestran that end in a fatal run-time error, and runs that
// must not: the error log MORVETIX.ERR and the notice in the final screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

const std::string kShade = "\xE2\x96\x92";  // the shading block as the final screen shows it
constexpr double kLimit = 15;                 // seconds a run may take

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ErrorTrapEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunSampleTool(dir_.path(), {"OVUSERS.DAT", "300", "1"}).exit_code, 0);
    users_ = dir_.Read("OVUSERS.DAT");
  }

  // Waits until the text shows up in the file (at most 5 s).
  bool WaitForText(const std::string& name, const std::string& text) const {
    return WaitForFileText(dir_.PathOf(name), text, 5);
  }

  void ExpectEntryAndNotice(int code, const std::string& text, const std::string& screen) const {
    std::string code3 = std::string(code < 10 ? "  " : code < 100 ? " " : "") + std::to_string(code);
    std::vector<std::string> lines = CrLfLines(dir_.Read("MORVETIX.ERR"));
    ASSERT_EQ(lines.size(), 8u) << dir_.Read("MORVETIX.ERR");
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(IsDateLine(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], std::string(56, '='));
    EXPECT_EQ(lines[3], "");
    const std::string head = "           Runtime error " + code3 + " at location ";
    EXPECT_EQ(lines[4].substr(0, head.size()), head);
    EXPECT_TRUE(IsLocation(lines[4].substr(head.size()))) << lines[4];
    EXPECT_EQ(lines[5], "           " + text);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], std::string(56, '-'));

    std::string row2_5 = "\n" + Times(kShade, 60) + "\n" + Times(kShade, 5) + "      Runtime error " + code3 +
                         " at location ";
    EXPECT_EQ(screen.substr(0, row2_5.size()), row2_5) << screen;
    EXPECT_NE(screen.find("\n" + Times(kShade, 5) + "      " + text + " "), std::string::npos) << screen;
    // Only the notice speaks of the error: no standard report.
    for (std::size_t at = screen.find("Runtime error "); at != std::string::npos;
         at = screen.find("Runtime error ", at + 1)) {
      EXPECT_EQ(screen.substr(at + 17, 13), " at location ") << screen;
    }
  }

  static bool IsLocation(const std::string& s) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (s.size() != 9 || s[4] != ':') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
      if (!hex(s[i])) return false;
    }
    return true;
  }

  // "kestran   <weekday> <month> <day>, <year>   hh:mm:ss a.m."
  static bool IsDateLine(const std::string& s) {
    const std::string name = "kestran   ";
    if (s.compare(0, name.size(), name) != 0 || s.size() < name.size() + 16 + 3 + 13) return false;
    const std::string time = s.substr(s.size() - 13);
    const std::string date = s.substr(name.size(), s.size() - name.size() - 16);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool time_ok = (time[0] == ' ' || time[0] == '1') && digit(time[1]) && time[2] == ':' &&
                   digit(time[3]) && digit(time[4]) && time[5] == ':' && digit(time[6]) && digit(time[7]) &&
                   (time.substr(8) == " a.m." || time.substr(8) == " p.m.");
    return time_ok && s.substr(s.size() - 16, 3) == "   " && date.find("day ") != std::string::npos &&
           date.find(", ") != std::string::npos && date.back() != ' ';
  }

  WorkDir dir_;
  std::string users_;
};

TEST_F(ErrorTrapEndToEnd, RecordLockHeldPastTheTimeOutIsAFatalError) {
  // Another program holds a write lock on the first record for longer than
  // the engine retries.
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), 0, kRecord);
  ASSERT_TRUE(lock.held());

  RunResult r = KestranProcess(dir_.path(), {"/S=10", "/N=20", "/Q"}, BareStart()).Wait(kLimit);
  lock.Release();

  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.killed_by, 0);
  ExpectEntryAndNotice(5, "DOS ERROR: File access denied", r.out);
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), users_);
}

TEST_F(ErrorTrapEndToEnd, CrashSignalDuringTheClosingWait) {
  // No key comes on the silent input, so the closing wait runs.
  KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L"}, BareStart(true));
  ASSERT_TRUE(WaitForText("KESTRAN.LOG", "Run Time: "));
  ASSERT_TRUE(run.WaitUntilAsleep());  // the log is closed: the next sleep is the wait
  run.Signal(SIGSEGV);
  RunResult r = run.Wait(kLimit);

  EXPECT_EQ(r.exit_code, 216);
  EXPECT_EQ(r.killed_by, 0);
  ExpectEntryAndNotice(216, "FATAL ERROR: 216", r.out);
}

TEST_F(ErrorTrapEndToEnd, ErrorsAppendEntriesToAnExistingLog) {
  dir_.Write("morvetix.err", "earlier\r\n\x1A");
  KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L"}, BareStart(true));
  ASSERT_TRUE(WaitForText("KESTRAN.LOG", "Run Time: "));
  run.Signal(SIGFPE);
  RunResult r = run.Wait(kLimit);
  EXPECT_EQ(r.exit_code, 200);
  EXPECT_EQ(r.killed_by, 0);

  std::string log = dir_.Read("morvetix.err");
  EXPECT_EQ(log.substr(0, 11), "earlier\r\n\r\n");
  EXPECT_NE(log.find("           Runtime error 200 at location "), std::string::npos);
  EXPECT_NE(log.find("           FATAL ERROR: Division by zero\r\n"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("MORVETIX.ERR"));
}

TEST_F(ErrorTrapEndToEnd, OrdinaryEndsLeaveNoErrorLog) {
  struct Case {
    std::vector<std::string> arguments;
    bool with_users;
    int code;
    const char* shown;
  };
  const Case cases[] = {
      {{"/S=10", "/N=20", "/Q"}, true, 0, "users were upgraded!"},
      {{}, true, 1, "USAGE:  KESTRAN"},
      {{"/S=10", "/N=20"}, false, 1, "Unable to find OVUSERS.DAT!"},
  };
  for (const Case& c : cases) {
    if (!c.with_users) std::filesystem::remove(dir_.PathOf("OVUSERS.DAT"));
    RunResult r = KestranProcess(dir_.path(), c.arguments, BareStart()).Wait(kLimit);
    EXPECT_EQ(r.exit_code, c.code) << c.shown;
    EXPECT_EQ(r.killed_by, 0) << c.shown;
    const std::string& screen = r.out;
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Runtime error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kShade), std::string::npos) << screen;
    EXPECT_FALSE(dir_.Exists("MORVETIX.ERR")) << c.shown;
  }
}

// MORVETIX.ERR that is the user file under another name: a crash during the
// closing wait writes no entry into it (which would cut it at the Ctrl-Z near
// its end and grow it), and the notice still shows.
TEST_F(ErrorTrapEndToEnd, ErrorLogThatIsTheUserFileGetsNoEntry) {
  struct Case {
    const char* what;
    bool hard;
  };
  for (Case c : {Case{"symbolic link", false}, Case{"hard link", true}}) {
    std::string users = users_;
    users[users.size() - 10] = '\x1A';
    dir_.Write("OVUSERS.DAT", users);
    std::filesystem::remove(dir_.PathOf("MORVETIX.ERR"));
    std::filesystem::remove(dir_.PathOf("KESTRAN.LOG"));
    if (c.hard) {
      std::filesystem::create_hard_link(dir_.PathOf("OVUSERS.DAT"), dir_.PathOf("MORVETIX.ERR"));
    } else {
      std::filesystem::create_symlink("OVUSERS.DAT", dir_.PathOf("MORVETIX.ERR"));
    }
    KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L"}, BareStart(true));
    ASSERT_TRUE(WaitForText("KESTRAN.LOG", "Run Time: ")) << c.what;
    run.Signal(SIGSEGV);
    RunResult r = run.Wait(kLimit);
    EXPECT_EQ(r.exit_code, 216) << c.what;
    EXPECT_EQ(dir_.Read("OVUSERS.DAT"), Changed(users, 10, 20)) << c.what;
    EXPECT_NE(r.out.find(Times(kShade, 5) + "      Runtime error 216 at location "), std::string::npos)
        << c.what << r.out;
  }
}

}  // namespace
}  // namespace kestran::e2e
