// make_sample_users as its users meet it: the file it writes, the same bytes
// for the same seed, and an existing file left alone unless --force is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/test_services.h"

namespace kestran {
namespace {

// Records lie back to back with no file header, so record r starts at r * 315. Its first byte is
// the name's length, the name follows from byte 1, and the level takes the two bytes at 114 and
// 115. The level of record 2 is therefore at bytes 744 and 745 of the file.
constexpr std::size_t kRecordLength = 315;
constexpr std::size_t kLevelOffset = 114;

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the tool in the current directory; its output goes to files beside
// the ones it writes, read back afterwards.
ToolRun RunTool(const fakes::TempDir& dir, std::vector<std::string> arguments) {
  pid_t pid = fork();
  if (pid == 0) {
    // These names are relative, so the output is found again only while the current directory is
    // the one `dir` reads from.
    int null = open("/dev/null", O_RDONLY);
    int out = open("tool.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("tool.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The pointers refer to the strings in `arguments`, which is this function's own copy and
    // lives until execv replaces the process; execv needs the null pointer at the end.
    std::vector<char*> argv{const_cast<char*>(KESTRAN_SAMPLE_TOOL)};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KESTRAN_SAMPLE_TOOL, argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers that the child inherited from the test program.
    _exit(127);
  }
  int status = 0;
  // Waiting for the end first means the output files are complete when they are read.
  waitpid(pid, &status, 0);
  ToolRun run;
  // An exit code is at most 255, so adding 1000 keeps death by a signal apart from it: signal 9
  // gives 1009.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  run.out = dir.Read("tool.out");
  run.err = dir.Read("tool.err");
  return run;
}

// The level is signed and stored low byte first: 0A 00 is 10, FF 00 is 255 and FB FF is -5.
// Without the unsigned casts, a byte of 80 or above would be sign-extended and spoil the other
// half.
std::int16_t LevelOf(const std::string& file, std::size_t record) {
  auto lo = static_cast<unsigned char>(file[record * kRecordLength + kLevelOffset]);
  auto hi = static_cast<unsigned char>(file[record * kRecordLength + kLevelOffset + 1]);
  return static_cast<std::int16_t>(lo | hi << 8);
}

// The length byte is used as it stands, so one above 40 gives an overlong name, which the
// default-file test then reports.
std::string NameOf(const std::string& file, std::size_t record) {
  auto length = static_cast<unsigned char>(file[record * kRecordLength]);
  return file.substr(record * kRecordLength + 1, length);
}

TEST(SampleTool, DefaultFileHoldsVariedUsersLikeARealBoard) {
  fakes::TempDir dir;
  ToolRun run = RunTool(dir, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("OVUSERS.DAT"), std::string::npos);
  std::string file = dir.Read("OVUSERS.DAT");
  // Fatal on a mismatch, because the loop below indexes 300 whole records without checking bounds.
  ASSERT_EQ(file.size(), 300 * kRecordLength);

  std::map<int, int> levels;
  std::set<std::string> names;
  std::size_t empty_names = 0, longest = 0;
  for (std::size_t r = 0; r < 300; ++r) {
    ++levels[LevelOf(file, r)];
    std::string name = NameOf(file, r);
    names.insert(name);
    if (name.empty()) ++empty_names;
    longest = std::max(longest, name.size());
    EXPECT_LE(name.size(), 40u) << "record " << r;
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        << "record " << r << ": " << name;
    // Board data beyond the name field: a record must not be mostly zero.
    std::string rest = file.substr(r * kRecordLength + 41, kRecordLength - 41);
    // The 274 bytes after the 40-character name field include the level, which can supply at most
    // two of the more than 20 non-zero bytes needed.
    EXPECT_GT(std::count_if(rest.begin(), rest.end(), [](char c) { return c != 0; }), 20)
        << "record " << r;
  }
  for (const auto& [level, count] : levels) {
    EXPECT_TRUE(std::set<int>({0, 5, 10, 20, 30, 50, 100, 255}).count(level)) << level;
  }
  // Level 10 is the commonest, and the rarer levels turn up too.
  for (int level : {5, 20, 30, 50, 100}) EXPECT_GT(levels[10], levels[level]) << level;
  EXPECT_GT(levels[10], 50);
  EXPECT_GT(levels[255] + levels[0] + levels[5], 0);
  // The set folds repeated names into one, and all empty names count as a single entry, so some
  // repetition among the 300 is allowed.
  EXPECT_GT(names.size(), 200u);
  EXPECT_GT(empty_names, 0u);
  EXPECT_GT(longest, 25u);
}

TEST(SampleTool, SameSeedSameBytesAndCountOnlyDecidesTheLength) {
  fakes::TempDir dir;
  ASSERT_EQ(RunTool(dir, {"a.dat", "500", "7"}).exit_code, 0);
  ASSERT_EQ(RunTool(dir, {"b.dat", "500", "7"}).exit_code, 0);
  ASSERT_EQ(RunTool(dir, {"c.dat", "500", "8"}).exit_code, 0);
  ASSERT_EQ(RunTool(dir, {"d.dat", "120", "7"}).exit_code, 0);
  // A count of 0 is valid: the tool succeeds and creates a file without records.
  ASSERT_EQ(RunTool(dir, {"e.dat", "0", "7"}).exit_code, 0);
  std::string a = dir.Read("a.dat");
  ASSERT_EQ(a.size(), 500 * kRecordLength);
  EXPECT_EQ(a, dir.Read("b.dat"));
  EXPECT_NE(a, dir.Read("c.dat"));
  // A shorter file is the start of a longer one with the same seed.
  EXPECT_EQ(a.substr(0, 120 * kRecordLength), dir.Read("d.dat"));
  EXPECT_TRUE(dir.Exists("e.dat"));
  EXPECT_EQ(dir.Read("e.dat").size(), 0u);
}

TEST(SampleTool, ExistingFileIsKeptUnlessForced) {
  fakes::TempDir dir;
  dir.Write("OVUSERS.DAT", "the board's real users");
  ToolRun refused = RunTool(dir, {});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), "the board's real users");

  ToolRun forced = RunTool(dir, {"--force", "OVUSERS.DAT", "10"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // The exact size shows that the old text was replaced: 10 records are 3150 bytes, while
  // appending to the 22 bytes already there would give 3172.
  EXPECT_EQ(dir.Read("OVUSERS.DAT").size(), 10 * kRecordLength);
}

TEST(SampleTool, BadArgumentsAreRefusedAndWriteNothing) {
  // In order: trailing text after the count, a negative count, a seed that is no number, one
  // argument too many, an unknown option, and a count that is too large.
  const std::vector<std::vector<std::string>> cases = {
      {"x.dat", "12x"}, {"x.dat", "-5"}, {"x.dat", "10", "seed"},
      {"x.dat", "10", "1", "extra"}, {"--frobnicate", "x.dat"}, {"x.dat", "100000001"}};
  for (const auto& arguments : cases) {
    // A fresh directory for each case, so an x.dat written by one cannot affect the next.
    fakes::TempDir dir;
    ToolRun run = RunTool(dir, arguments);
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_NE(run.exit_code, 0) << shown;
    EXPECT_FALSE(run.err.empty()) << shown;
    EXPECT_FALSE(dir.Exists("x.dat")) << shown;
  }
}

TEST(SampleTool, UnwritablePlaceIsReportedOnStandardError) {
  fakes::TempDir dir;
  // The parent directory does not exist, so creating the file fails; the message must repeat the
  // path as it was given.
  ToolRun run = RunTool(dir, {"no-such-directory/OVUSERS.DAT"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("no-such-directory/OVUSERS.DAT"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

}  // namespace
}  // namespace kestran
