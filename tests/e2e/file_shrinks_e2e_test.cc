// Another program shortens the user file while kestran works on its last
// block: it cuts the file, or packs it (removes users and moves the rest
// down). kestran never writes past the file's new end, writes no old copy
// over a moved user, counts and logs only the users it checked, and says on
// standard error that the file shrank. On a local disk and on a file server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "rigs.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 1000;        // four whole loads of 208 and a last one of 168
constexpr int kHeldUser = 960;      // a match in the last load, held by the board
constexpr std::size_t kLastLoadStart = 832;
constexpr double kLimit = 15;
const std::string kChangeTail = " was upgraded from 10 to 20.";

struct Shrink {
  const char* name;
  int cut_at;        // the users kept before the removed ones
  int removed;       // users removed there
  bool file_server;  // on the faulty file system, faultless, instead of a local disk
  int Remaining() const { return removed == 0 ? cut_at : kUsers - removed; }
};

// Rewrites the file as the other program leaves it: the users from `cut_at`
// on removed (a cut), or `removed` of them and the rest moved down (a pack).
std::string Shortened(const std::string& file, const Shrink& s) {
  if (s.removed == 0) return file.substr(0, static_cast<std::size_t>(s.cut_at) * kRecord);
  std::string packed = file;
  packed.erase(static_cast<std::size_t>(s.cut_at) * kRecord, static_cast<std::size_t>(s.removed) * kRecord);
  return packed;
}

// The other program's write: the new bytes in place, then the file cut to them.
void Rewrite(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  close(fd);
}

class FileShrinks : public ::testing::TestWithParam<Shrink> {};

TEST_P(FileShrinks, TheScanStopsAtTheNewEndAndNothingIsWrittenPastIt) {
  const Shrink& s = GetParam();
  WorkDir local;
  std::unique_ptr<FileServer> server;
  std::string where = local.path(), backing = local.path();
  if (s.file_server) {
    server = std::make_unique<FileServer>();
    if (!server->mounted()) GTEST_SKIP() << server->why_not();
    where = server->mount();
    backing = server->backing();
  }
  std::vector<PlainUser> users;
  for (int i = 0; i < kUsers; ++i) {
    users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : 1 + i % 7)});
  }
  const std::string board = PlainUserFile(users);
  WriteWholeFile(backing + "/OVUSERS.DAT", board);
  const std::string path = where + "/OVUSERS.DAT";

  // The board reads the held user, so the run reads the last load and waits
  // to write that user back; meanwhile the file is shortened.
  ByteLock held(path, static_cast<off_t>(kHeldUser) * kRecord, kRecord, F_RDLCK);
  ASSERT_TRUE(held.held());
  KestranProcess run(where, {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  ASSERT_TRUE(WaitUntil([&] { return LevelOf(ReadWholeFile(path), kHeldUser - 3) == 20; }, kLimit))
      << "the run never reached the last load";
  ASSERT_TRUE(run.WaitUntilAsleep());
  const std::string at_cut = ReadWholeFile(path);
  const std::string shortened = Shortened(at_cut, s);
  Rewrite(path, shortened);
  held.Release();
  const RunResult r = run.Wait(kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // The file is as the other program left it but for levels 10 made 20.
  const std::string after = ReadWholeFile(backing + "/OVUSERS.DAT");
  ASSERT_EQ(after.size(), shortened.size()) << "the file is " << after.size() / kRecord << " users long, was cut to "
                                            << s.Remaining();
  std::vector<std::string> changed_after_cut;
  int wrong = 0;
  for (std::size_t i = 0; i < after.size() / kRecord; ++i) {
    const std::size_t at = i * kRecord;
    if (after.compare(at, kRecord, shortened, at, kRecord) == 0) continue;
    const bool a_change = LevelOf(shortened, i) == 10 && LevelOf(after, i) == 20 &&
                          after.compare(at, kLevelAt, shortened, at, kLevelAt) == 0 &&
                          after.compare(at + kLevelAt + 2, kRecord - kLevelAt - 2, shortened, at + kLevelAt + 2,
                                        kRecord - kLevelAt - 2) == 0;
    if (a_change) {
      changed_after_cut.push_back(NameOf(after, i));
    } else {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "records written over with other users' bytes";

  // The log names the changes made before the cut and those after it, in
  // the order they were made; of the load being worked on at the cut, only
  // those the file still holds (its changes are logged once its write-backs
  // are over).
  std::vector<std::string> expected_log;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kUsers); ++i) {
    const bool cut_away = s.removed == 0 && i >= kLastLoadStart && i >= static_cast<std::size_t>(s.cut_at);
    if (LevelOf(board, i) == 10 && LevelOf(at_cut, i) == 20 && !cut_away) expected_log.push_back(NameOf(at_cut, i));
  }
  expected_log.insert(expected_log.end(), changed_after_cut.begin(), changed_after_cut.end());
  EXPECT_EQ(LoggedNames(ReadWholeFile(backing + "/KESTRAN.LOG"), kChangeTail), expected_log);

  const std::string said = "kestran: OVUSERS.DAT: the file shrank from 1000 to " + std::to_string(s.Remaining()) +
                           " users during the run; the scan stopped at its end\n";
  EXPECT_EQ(r.err, said);
  // The run was in the last load when the file shrank, so every user the
  // file still holds was checked, also after a cut to before that load.
  EXPECT_TRUE(r.OutHas(std::to_string(s.Remaining()) + " users were checked!")) << r.out;
}

// Another program cuts the file with no lock at all while kestran writes
// back the matches of the last load: on the file server the write-back of
// the eleventh match of that load is answered late, and the cut comes while
// it waits, so the load's later write-backs all come after it. kestran
// never leaves the file longer than the cut left it, and counts and logs
// only the changes the file still holds.
TEST(CutWithoutLocks, TheFileIsNeverLongerThanTheCutLeftIt) {
  constexpr int kCutTo = 900;
  constexpr int kSeenMatch = 864;  // the 289th match: the 290th is answered late
  FileServer server;
  if (!server.mounted()) GTEST_SKIP() << server.why_not();
  server.Faults("write OVUSERS.DAT late~700@290\n");
  const std::string where = server.mount(), backing = server.backing();
  std::vector<PlainUser> users;
  for (int i = 0; i < kUsers; ++i) {
    users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : 1 + i % 7)});
  }
  const std::string board = PlainUserFile(users);
  const std::string file = backing + "/OVUSERS.DAT";
  WriteWholeFile(file, board);

  KestranProcess run(where, {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::uint8_t level[2] = {0, 0};
  ASSERT_TRUE(WaitUntil(
      [&] {
        return pread(fd, level, 2, static_cast<off_t>(kSeenMatch) * kRecord + kLevelAt) == 2 && level[0] == 20;
      },
      kLimit))
      << "the run never reached the last load";
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kCutTo) * kRecord), 0);
  close(fd);
  const RunResult r = run.Wait(kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  const std::string after = ReadWholeFile(file);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(kCutTo) * kRecord)
      << "the file ends " << after.size() - static_cast<std::size_t>(kCutTo) * kRecord << " bytes past the cut";
  std::vector<std::string> expected_log;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kCutTo); ++i) {
    const bool was_ten = LevelOf(board, i) == 10;
    EXPECT_EQ(LevelOf(after, i), was_ten ? 20 : LevelOf(board, i)) << "user " << i;
    if (was_ten) expected_log.push_back(NameOf(board, i));
  }
  EXPECT_EQ(LoggedNames(ReadWholeFile(backing + "/KESTRAN.LOG"), kChangeTail), expected_log);
  EXPECT_NE(r.err.find("the file shrank from 1000 to " + std::to_string(kCutTo) + " users"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("another program cut the file short during a write-back; the "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" bytes the write-backs then added past its end were cut off again"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.OutHas(std::to_string(kCutTo) + " users were checked!")) << r.out;
  EXPECT_TRUE(r.OutHas(std::to_string(expected_log.size()) + " users were upgraded")) << r.out;

  // The journal names as made only what the file holds: the run is taken
  // back whole, with no change of a record past the cut.
  const RunResult back = RunKestran(where, {"--undo", "/Q"});
  EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
  EXPECT_EQ(ReadWholeFile(file), board.substr(0, static_cast<std::size_t>(kCutTo) * kRecord)) << back.err;
}

// The same cut on a local disk, with no write answered late: it comes as
// soon as a match of a load is seen on disk, while the load's later
// write-backs are still under way: in the last load, and in one with more of
// the file after it, whose look at the size the next load's read makes. A
// few rounds each, the file never longer than the cut after any.
struct LocalCut {
  const char* name;
  std::size_t cut_at, seen;
};

class CutWithoutLocksOnALocalDisk : public ::testing::TestWithParam<LocalCut> {};

TEST_P(CutWithoutLocksOnALocalDisk, TheFileIsNeverLongerThanTheCut) {
  constexpr std::size_t kMany = 150100;
  const std::size_t kCutAt = GetParam().cut_at, kSeen = GetParam().seen;
  std::string board(kMany * kRecord, '\0');
  for (std::size_t i = 0; i < kMany; ++i) {
    board[i * kRecord] = 1;
    board[i * kRecord + 1] = 'U';
    if (i % 3 == 0) board[i * kRecord + kLevelAt] = 10;
  }
  for (int round = 0; round < 3; ++round) {
    WorkDir dir;
    dir.Write("OVUSERS.DAT", board);
    KestranProcess run(dir.path(), {"/S=10", "/N=20", "/Q"}, BareStart());
    const int fd = open(dir.PathOf("OVUSERS.DAT").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char level = 0;
    WaitUntil([&] { return pread(fd, &level, 1, static_cast<off_t>(kSeen * kRecord + kLevelAt)) == 1 && level == 20; },
              kLimit);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kCutAt * kRecord)), 0);
    close(fd);
    const RunResult r = run.Wait(kLimit);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.Read("OVUSERS.DAT").size(), kCutAt * kRecord) << "round " << round << ": " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutWithoutLocksOnALocalDisk,
                         ::testing::Values(LocalCut{"InTheLastLoad", 150002, 149970},  // the last load: 149968 on
                                           LocalCut{"InALoadBeforeIt", 100002, 99969}),  // that load: 99840 on
                         [](const ::testing::TestParamInfo<LocalCut>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Shrinks, FileShrinks,
    ::testing::Values(Shrink{"CutTo970", 970, 0, false}, Shrink{"PackedTo990", 900, 10, false},
                      Shrink{"CutTo700", 700, 0, false}, Shrink{"CutTo970OnAFileServer", 970, 0, true},
                      Shrink{"PackedTo990OnAFileServer", 900, 10, true}),
    [](const ::testing::TestParamInfo<Shrink>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::e2e
