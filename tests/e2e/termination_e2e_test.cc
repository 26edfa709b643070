// Termination requests sent to a running kestran: the scan stops between two
// records, the change log keeps exactly the changes that reached the file,
// and the process ends with 128 + the signal's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_services.h"

namespace kestran {
namespace {

constexpr int kRecordLength = 315;
constexpr int kLevelOffset = 114;
constexpr int kUsers = 300;

// A kestran process in the test's directory, its output going to a file.
class Kestran {
 public:
  Kestran(std::vector<std::string> arguments, int stdin_fd) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(stdin_fd, 0);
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

int LevelOf(const std::string& users, int record) {
  const auto* p = reinterpret_cast<const unsigned char*>(users.data()) + record * kRecordLength + kLevelOffset;
  return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

std::string NameOf(const std::string& users, int record) {
  const char* p = users.data() + record * kRecordLength;
  return std::string(p + 1, static_cast<unsigned char>(p[0]));
}

// The names of the log's change lines, in order.
std::vector<std::string> LoggedNames(const std::string& log, const std::string& tail) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = log.substr(start, end - start);
    if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      names.push_back(line.substr(0, line.size() - tail.size()));
    }
  }
  return names;
}

class TerminationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string make = std::string(KESTRAN_SAMPLE_TOOL) + " OVUSERS.DAT " + std::to_string(kUsers) + " 1 >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    before_ = dir_.Read("OVUSERS.DAT");
    ASSERT_EQ(before_.size(), static_cast<std::size_t>(kRecordLength * kUsers));
    ASSERT_EQ(pipe(keys_), 0);  // open and empty: no key comes, waits run their time
  }
  void TearDown() override {
    close(keys_[0]);
    close(keys_[1]);
  }

  fakes::TempDir dir_;
  std::string before_;
  int keys_[2] = {-1, -1};
};

TEST_F(TerminationEndToEnd, TermStopsTheScanBetweenRecordsAndKeepsTheLogTrue) {
  // A record behind the first buffer load is locked by another program, so
  // the scan stalls there while the request arrives; the lock then goes and
  // the transfer completes before the scan stops.
  int fd = open("OVUSERS.DAT", O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 250 * kRecordLength;
  lock.l_len = kRecordLength;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  Kestran run({"/S=10", "/N=20", "/L", "/Q"}, keys_[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  lock.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &lock);
  close(fd);
  EXPECT_EQ(run.Wait(), 143);

  std::string after = dir_.Read("OVUSERS.DAT");
  ASSERT_EQ(after.size(), before_.size());
  std::vector<std::string> changed;
  int untouched_matches = 0;
  for (int r = 0; r < kUsers; ++r) {
    int old_level = LevelOf(before_, r), new_level = LevelOf(after, r);
    if (old_level != new_level) {
      EXPECT_EQ(old_level, 10) << r;
      EXPECT_EQ(new_level, 20) << r;
      changed.push_back(NameOf(after, r));
    } else if (old_level == 10) {
      ++untouched_matches;
    }
    // Nothing but the level of a changed record moves.
    std::string a = after.substr(r * kRecordLength, kRecordLength);
    std::string b = before_.substr(r * kRecordLength, kRecordLength);
    a.replace(kLevelOffset, 2, "..");
    b.replace(kLevelOffset, 2, "..");
    EXPECT_EQ(a, b) << r;
  }
  EXPECT_FALSE(changed.empty());
  EXPECT_GT(untouched_matches, 0) << "the scan ran to the end";
  EXPECT_EQ(LoggedNames(dir_.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed);
  EXPECT_FALSE(dir_.Exists("MORVETIX.ERR"));
}

TEST_F(TerminationEndToEnd, RequestsDuringTheClosingWaitEndItAtOnce) {
  struct Case {
    int signal_number;
    int code;
  };
  for (Case c : {Case{SIGHUP, 129}, Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    unlink("KESTRAN.LOG");
    Kestran run({"/S=10", "/N=20", "/L"}, keys_[0]);
    std::string log;
    for (int i = 0; i < 300 && log.find("Run Time: ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = dir_.Read("KESTRAN.LOG");
    }
    ASSERT_NE(log.find("Run Time: "), std::string::npos);
    auto sent = std::chrono::steady_clock::now();
    run.Signal(c.signal_number);
    EXPECT_EQ(run.Wait(), c.code) << c.signal_number;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1)) << c.signal_number;
    EXPECT_FALSE(dir_.Exists("MORVETIX.ERR"));
    // The final screen still reaches the output.
    EXPECT_NE(dir_.Read("screen.txt").find("users were upgraded!"), std::string::npos);
    dir_.Write("OVUSERS.DAT", before_);
  }
}

}  // namespace
}  // namespace kestran
