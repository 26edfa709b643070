// Another program shortens the user file while kestran works on its last
// block: it cuts the file, or packs it (removes records and moves the rest
// down). kestran never changes the file's size: the users who are gone are
// neither written nor counted, the scan stops at the file's new end, the
// final screen counts the users actually checked, and standard error says
// what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 1000;      // five blocks, the last from user 832 on
constexpr int kWaitedFor = 900;   // a match in the last block
constexpr double kLimit = 30;
const std::string kChangeTail = " was upgraded from 10 to 20.";

bool Matches(int user) { return user % 10 == 0; }

// Rewrites the file in place as `bytes`, then cuts it to their length, as a
// program that packs or cuts a file in place does.
bool Rewrite(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                  ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  close(fd);
  return ok;
}

class ShrinkingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<PlainUser> users;
    for (int i = 0; i < kUsers; ++i) {
      users.push_back({"USER" + std::to_string(i), static_cast<std::int16_t>(Matches(i) ? 10 : 5)});
    }
    board_ = PlainUserFile(users);
    dir_.Write("OVUSERS.DAT", board_);
  }

  // kestran waits for a board's read lock on user 900; meanwhile `shorten`
  // makes the file's new contents from what it holds, and the lock goes.
  // Returns the file as shortened.
  RunResult RunWhileShortened(const std::function<std::string(const std::string&)>& shorten, std::string& shortened) {
    const std::string path = dir_.PathOf("OVUSERS.DAT");
    ByteLock reader(path, off_t{kWaitedFor} * kRecord, kRecord, F_RDLCK);
    EXPECT_TRUE(reader.held());
    KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
    EXPECT_TRUE(WaitUntil([&] { return LevelOf(dir_.Read("OVUSERS.DAT"), kWaitedFor - 10) == 20; }, kLimit));
    EXPECT_TRUE(run.WaitUntilAsleep(kLimit));
    shortened = shorten(dir_.Read("OVUSERS.DAT"));
    EXPECT_TRUE(Rewrite(path, shortened));
    reader.Release();
    return run.Wait(kLimit);
  }

  std::string Line(int from, int to) const {
    return "kestran: OVUSERS.DAT: the file shrank from " + std::to_string(from) + " to " + std::to_string(to) +
           " users during the run; the scan stopped at its end\n";
  }

  WorkDir dir_;
  std::string board_;
};

TEST_F(ShrinkingFile, ACutEndsTheScanAtTheNewEndAndTheFileKeepsItsSize) {
  for (int kept : {970, 700}) {
    SCOPED_TRACE(kept);
    dir_.Write("OVUSERS.DAT", board_);
    std::filesystem::remove(dir_.PathOf("KESTRAN.LOG"));
    std::string cut;
    RunResult r = RunWhileShortened([&](const std::string& now) { return now.substr(0, kept * kRecord); }, cut);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string after = dir_.Read("OVUSERS.DAT");
    ASSERT_EQ(after.size(), cut.size()) << "the file changed its size";
    EXPECT_EQ(r.err, Line(kUsers, kept));
    EXPECT_TRUE(r.OutHas(std::to_string(kept) + " users were checked!")) << r.out;
    // Every user of the old level that is still in the file was changed,
    // and nothing else moved.
    EXPECT_TRUE(after == Changed(cut, 10, 20)) << "a byte beyond a level moved";
    // The log names each change made: those still in the file, and before
    // the cut those it took away.
    std::vector<std::string> changed;
    for (int i = 0; i < kUsers; ++i) {
      if (Matches(i) && (i < kept || i < kWaitedFor)) changed.push_back("USER" + std::to_string(i));
    }
    EXPECT_EQ(LoggedNames(dir_.Read("KESTRAN.LOG"), kChangeTail), changed);
  }
}

TEST_F(ShrinkingFile, APackLosesNoUserAndDoublesNone) {
  // Ten users removed from inside the last block, the rest moved down.
  std::string packed;
  RunResult r = RunWhileShortened(
      [](const std::string& now) { return now.substr(0, 850 * kRecord) + now.substr(860 * kRecord); }, packed);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string after = dir_.Read("OVUSERS.DAT");
  ASSERT_EQ(after.size(), packed.size()) << "the file changed its size";
  EXPECT_EQ(r.err, Line(kUsers, 990));
  EXPECT_TRUE(r.OutHas("990 users were checked!")) << r.out;
  const std::vector<std::string> logged = LoggedNames(dir_.Read("KESTRAN.LOG"), kChangeTail);
  const std::set<std::string> logged_set(logged.begin(), logged.end());
  EXPECT_EQ(logged_set.size(), logged.size()) << "a user logged twice";
  std::set<std::string> names;
  for (int i = 0; i < 990; ++i) {
    const std::string name = NameOf(after, i);
    EXPECT_TRUE(names.insert(name).second) << name << " doubled";
    EXPECT_EQ(name, NameOf(packed, i)) << i;
    // A record differs from the packed one only in a change of its level,
    // and every change is logged.
    std::string a = after.substr(i * kRecord, kRecord), b = packed.substr(i * kRecord, kRecord);
    a.replace(kLevelAt, 2, "..");
    b.replace(kLevelAt, 2, "..");
    EXPECT_TRUE(a == b) << i;
    if (LevelOf(after, i) != LevelOf(packed, i)) {
      EXPECT_EQ(LevelOf(packed, i), 10) << i;
      EXPECT_EQ(LevelOf(after, i), 20) << i;
      EXPECT_EQ(logged_set.count(name), 1u) << name << " changed but not logged";
    } else if (logged_set.count(name) != 0) {
      EXPECT_EQ(LevelOf(after, i), 20) << name << " logged but not changed";
    }
  }
}

}  // namespace
}  // namespace kestran::e2e
