// A board's updates made while kestran waits for a lock: after any wait, what
// kestran writes is read again under its lock, so nothing the board wrote
// meanwhile is lost, and a user the board moved off the old level is left
// alone, neither counted nor logged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 208;  // one buffer load
constexpr int kCounterAt = 200;
constexpr double kLimit = 30;
const std::vector<int> kMatches = {10, 50, 100, 150};

std::int16_t Word(const std::string& file, std::size_t record, int offset) {
  auto lo = static_cast<std::uint8_t>(file[record * kRecord + offset]);
  auto hi = static_cast<std::uint8_t>(file[record * kRecord + offset + 1]);
  return static_cast<std::int16_t>(lo | hi << 8);
}

void PutWord(char* record, int offset, std::int16_t value) {
  record[offset] = static_cast<char>(static_cast<std::uint16_t>(value) & 0xFF);
  record[offset + 1] = static_cast<char>(static_cast<std::uint16_t>(value) >> 8);
}

// A board in a process of its own, as one under a DOS emulator works: for
// each user in turn a record lock (waiting for it), the record read, its
// counter at offset 200 raised by one (and, for `raise`, a user of level 10
// given level 30), the whole record written back, the lock let go.
bool BoardUpdates(const std::string& path, const std::vector<int>& users, int raise = -1) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) _exit(1);
    for (int user : users) {
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = off_t{user} * kRecord;
      lock.l_len = kRecord;
      if (fcntl(fd, F_SETLKW, &lock) != 0) _exit(2);
      char record[kRecord];
      if (pread(fd, record, kRecord, lock.l_start) != kRecord) _exit(3);
      const std::string bytes(record, kRecord);
      PutWord(record, kCounterAt, static_cast<std::int16_t>(Word(bytes, 0, kCounterAt) + 1));
      if (user == raise && Word(bytes, 0, kLevelAt) == 10) PutWord(record, kLevelAt, 30);
      if (pwrite(fd, record, kRecord, lock.l_start) != kRecord) _exit(4);
      lock.l_type = F_UNLCK;
      fcntl(fd, F_SETLK, &lock);
    }
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AfterAWait : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<PlainUser> users;
    for (int i = 0; i < kUsers; ++i) {
      const bool match = std::find(kMatches.begin(), kMatches.end(), i) != kMatches.end();
      users.push_back({"USER" + std::to_string(i), static_cast<std::int16_t>(match ? 10 : 5)});
    }
    board_ = PlainUserFile(users);
    for (int i = 0; i < kUsers; ++i) PutWord(board_.data() + i * kRecord, kCounterAt, 0);
    dir_.Write("OVUSERS.DAT", board_);
  }

  // Another process holds a read lock on user 50; kestran changes user 10
  // and then waits for user 50's record. Meanwhile the read lock goes and the
  // board updates every match (raising `raise` to 30); then kestran goes on.
  RunResult RunBesideTheBoard(int raise) {
    const std::string path = dir_.PathOf("OVUSERS.DAT");
    ByteLock reader(path, 50 * kRecord, kRecord, F_RDLCK);
    EXPECT_TRUE(reader.held());
    KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
    EXPECT_TRUE(WaitUntil([&] { return LevelOf(dir_.Read("OVUSERS.DAT"), 10) == 20; }, kLimit));
    EXPECT_TRUE(run.WaitUntilAsleep(kLimit));
    reader.Release();
    EXPECT_TRUE(BoardUpdates(path, kMatches, raise));
    return run.Wait(kLimit);
  }

  WorkDir dir_;
  std::string board_;
};

TEST_F(AfterAWait, TheBoardsUpdatesMadeDuringTheWaitAreKept) {
  RunResult r = RunBesideTheBoard(-1);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string after = dir_.Read("OVUSERS.DAT");
  ASSERT_EQ(after.size(), board_.size());
  std::vector<std::string> changed;
  for (int user : kMatches) {
    EXPECT_EQ(LevelOf(after, user), 20) << user;
    EXPECT_EQ(Word(after, user, kCounterAt), 1) << "user " << user << ": the board's update is lost";
    changed.push_back("USER" + std::to_string(user));
  }
  // Nothing else moved.
  std::string expected = Changed(board_, 10, 20);
  for (int user : kMatches) PutWord(expected.data() + user * kRecord, kCounterAt, 1);
  EXPECT_TRUE(after == expected) << "a byte beyond the level and the board's counter moved";
  EXPECT_EQ(LoggedNames(dir_.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed);
  EXPECT_TRUE(r.OutHas("4 users were upgraded!")) << r.out;
}

TEST_F(AfterAWait, AUserTheBoardRaisedMeanwhileIsLeftAloneAndNotLogged) {
  RunResult r = RunBesideTheBoard(100);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string after = dir_.Read("OVUSERS.DAT");
  EXPECT_EQ(LevelOf(after, 100), 30);
  std::vector<std::string> changed;
  for (int user : kMatches) {
    EXPECT_EQ(Word(after, user, kCounterAt), 1) << user;
    if (user == 100) continue;
    EXPECT_EQ(LevelOf(after, user), 20) << user;
    changed.push_back("USER" + std::to_string(user));
  }
  const std::string log = dir_.Read("KESTRAN.LOG");
  EXPECT_EQ(LoggedNames(log, " was upgraded from 10 to 20."), changed);
  EXPECT_NE(log.find("3 users were upgraded from Level 10 to 20 Security!"), std::string::npos) << log;
  EXPECT_TRUE(r.OutHas("3 users were upgraded!")) << r.out;
}

}  // namespace
}  // namespace kestran::e2e
