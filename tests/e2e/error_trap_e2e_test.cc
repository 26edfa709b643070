// Whole runs of kestran that end in a fatal run-time error, and runs that
// must not: the error log MORVETIX.ERR and the notice in the final screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_services.h"

namespace kestran {
namespace {

const std::string kShade = "\xE2\x96\x92";  // the shading block as the final screen shows it

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A kestran process in the test's directory, its output going to a file.
class Kestran {
 public:
  // stdin_fd: the descriptor the program reads keys from (-1: /dev/null).
  Kestran(std::vector<std::string> arguments, int stdin_fd = -1) {
    pid_ = fork();
    if (pid_ == 0) {
      int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
      int out = open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      std::vector<char*> argv{const_cast<char*>(KESTRAN_BINARY)};
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      char path[] = "PATH=/usr/bin:/bin";
      char* env[] = {path, nullptr};
      execve(KESTRAN_BINARY, argv.data(), env);
      _exit(127);
    }
  }
  ~Kestran() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int s) const { kill(pid_, s); }
  // The exit code, or 1000 + the signal that killed it, or -1 after 15 s.
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

class ErrorTrapEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system((std::string(KESTRAN_SAMPLE_TOOL) + " OVUSERS.DAT 300 1 >/dev/null").c_str()), 0);
    users_ = dir_.Read("OVUSERS.DAT");
  }

  // Waits until the text shows up in the file (at most 5 s).
  bool WaitForText(const std::string& name, const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (dir_.Read(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void ExpectEntryAndNotice(int code, const std::string& text) const {
    std::string code3 = std::string(code < 10 ? "  " : code < 100 ? " " : "") + std::to_string(code);
    std::vector<std::string> lines = Lines(dir_.Read("MORVETIX.ERR"));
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

    std::string screen = dir_.Read("screen.txt");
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

  // The lines of a CR LF text; a last line without its end is dropped.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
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

  fakes::TempDir dir_;
  std::string users_;
};

TEST_F(ErrorTrapEndToEnd, RecordLockHeldPastTheTimeOutIsAFatalError) {
  // Another program holds a write lock on the first record for longer than
  // the engine retries.
  int fd = open("OVUSERS.DAT", O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 315;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  Kestran run({"/S=10", "/N=20", "/Q"});
  int code = run.Wait();
  close(fd);

  EXPECT_EQ(code, 5);
  ExpectEntryAndNotice(5, "DOS ERROR: File access denied");
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), users_);
}

TEST_F(ErrorTrapEndToEnd, CrashSignalDuringTheClosingWait) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);  // open and empty: no key comes, the wait runs
  Kestran run({"/S=10", "/N=20", "/L"}, keys[0]);
  close(keys[0]);
  ASSERT_TRUE(WaitForText("KESTRAN.LOG", "Run Time: "));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.Signal(SIGSEGV);
  int code = run.Wait();
  close(keys[1]);

  EXPECT_EQ(code, 216);
  ExpectEntryAndNotice(216, "FATAL ERROR: 216");
}

TEST_F(ErrorTrapEndToEnd, ErrorsAppendEntriesToAnExistingLog) {
  dir_.Write("morvetix.err", "earlier\r\n\x1A");
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  Kestran run({"/S=10", "/N=20", "/L"}, keys[0]);
  close(keys[0]);
  ASSERT_TRUE(WaitForText("KESTRAN.LOG", "Run Time: "));
  run.Signal(SIGFPE);
  EXPECT_EQ(run.Wait(), 200);
  close(keys[1]);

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
    if (!c.with_users) unlink("OVUSERS.DAT");
    Kestran run(c.arguments);
    EXPECT_EQ(run.Wait(), c.code) << c.shown;
    std::string screen = dir_.Read("screen.txt");
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Runtime error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kShade), std::string::npos) << screen;
    EXPECT_FALSE(dir_.Exists("MORVETIX.ERR")) << c.shown;
  }
}

}  // namespace
}  // namespace kestran
