// Whole runs of the built program on real files: the final screen as text
// on standard output, the exit code, and the files byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

// Each test puts a user file into its own fresh directory, runs the program there to its end, and
// compares what comes back with values worked out from the bytes held before the run. Those bytes
// have to be kept first, because the run rewrites OVUSERS.DAT in place. Expected file contents
// come from Changed, and expected log lines from the names and levels in the old bytes. Screen
// rows are counted from 1, and a row past the end reads as "", so an empty row alone does not
// prove that the output goes on that far.
const std::vector<std::string> kUsage = {
    "USAGE:  KESTRAN /S=10 /N=20 [/L or /LOG= /Q]",
    "",
    "        /S=   is the Security Level to be checked.",
    "        /N=   is the New Security Level to change these users to.",
    "        /L    enables logging all changes to KESTRAN.LOG.",
    "        /LOG= specifies the name of the log file.",
    "        /Q    enables Quick Mode and turns off the fancy screen displays.",
    "",
    "/S= & /N= are required.",
    "/L is optional and if omitted, no logging will be performed.",
    "/LOG: can be used instead of /L to specify an alternate log file name.",
};

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The glyph is a string because a box-drawing character takes several bytes in UTF-8, so
// std::string(n, c) could not build the line.
std::string Repeat(const std::string& glyph, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += glyph;
  return text;
}

class Run : public ::testing::Test {
 protected:
  WorkDir dir;
  // The count is text because it goes straight onto the tool's command line. A failed tool run is
  // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value; the test
  // then goes on with whatever the file holds.
  std::string MakeSample(const std::string& count = "300") {
    RunResult made = RunSampleTool(dir.path(), {"OVUSERS.DAT", count});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return dir.Read("OVUSERS.DAT");
  }
};

TEST_F(Run, NoSwitchesShowsTheUsageScreen) {
  // With a user file present, the exit code 1 can only be put down to the missing switches, not to
  // a missing file.
  dir.Write("OVUSERS.DAT", PlainUserFile({{"A", 10}}));
  RunResult r = RunKestran(dir.path(), {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.Row(1), "╒" + Repeat("═", 78) + "╕");
  EXPECT_TRUE(StartsWith(r.Row(2), "│   Adjust Orvandel Security Levels    "));
  EXPECT_EQ(r.Row(4), "╘" + Repeat("═", 78) + "╛");
  EXPECT_EQ(r.Row(5), "");
  for (std::size_t i = 0; i < kUsage.size(); ++i) EXPECT_EQ(r.Row(6 + static_cast<int>(i)), kUsage[i]) << i;
  // Nothing after the usage text: trailing empty rows are left out.
  EXPECT_EQ(r.Row(17), "");
  // Row(17) is "" for a blank row as well as for no row, so the raw end of the output is compared
  // too: the last usage line and one newline.
  EXPECT_EQ(r.out.substr(r.out.size() - kUsage.back().size() - 1), kUsage.back() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.Exists("MORVETIX.ERR"));
}

TEST_F(Run, MissingUserFile) {
  // Logging is asked for, so the missing KESTRAN.LOG below shows that no log is left behind when
  // there is no user file.
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/L"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.Row(5), "");
  EXPECT_EQ(r.Row(6), "Unable to find OVUSERS.DAT!");
  EXPECT_FALSE(dir.Exists("KESTRAN.LOG"));
  EXPECT_FALSE(dir.Exists("MORVETIX.ERR"));
}

TEST_F(Run, SampleFileChangesOnlyTheMatchingLevels) {
  const std::string before = MakeSample();
  const std::size_t matches = CountLevel(before, 10);
  // Without matches, a run that changed nothing would pass; with just one, the plural wording
  // expected below would not be tested.
  ASSERT_GT(matches, 1u);
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/L"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
  // The message is centred in 80 columns, rounding down: 23 characters leave 57, so 28 spaces go
  // in front.
  EXPECT_EQ(r.Row(5), std::string(28, ' ') + "300 users were checked!");
  EXPECT_EQ(r.Row(7), "         │ Checking Users with a Security Level of 10,               │");
  EXPECT_EQ(r.Row(8), "         │ and upgrading them to Level 20 Security.                  │");
  EXPECT_EQ(r.Row(9), "         │ Logging is turned On.                                     │");
  const std::string count = std::to_string(matches) + " users were upgraded!";
  EXPECT_TRUE(StartsWith(r.Row(10), "         │ " + count + " ")) << r.Row(10);
  // The run time differs from run to run, so only its label is checked.
  EXPECT_NE(r.Row(10).find("Run Time: "), std::string::npos);
  EXPECT_EQ(r.Row(12), "");  // the windows are closed again

  // The log names every changed user in file order, then the summary.
  const std::string log = dir.Read("KESTRAN.LOG");
  std::string lines;
  for (std::size_t i = 0; i < before.size() / kRecord; ++i) {
    if (LevelOf(before, i) == 10) lines += NameOf(before, i) + " was upgraded from 10 to 20.\r\n";
  }
  const std::string rule(79, '=');
  const std::size_t body = log.find(rule + "\r\n");
  // This must stop the test: npos + 81 would wrap round to 80 and compare an unrelated place in
  // the log.
  ASSERT_NE(body, std::string::npos);
  // The rule is 79 characters plus CR LF, so the first change line starts 81 bytes after it.
  EXPECT_EQ(log.substr(body + 81, lines.size()), lines);
  EXPECT_NE(log.find(std::to_string(matches) + " users were upgraded from Level 10 to 20 Security!\r\n"),
            std::string::npos);
}

TEST_F(Run, QuickModeChangesTheSameBytes) {
  const std::string before = MakeSample();
  // The new level is below the old one, which selects the "downgrading" wording in row 8.
  RunResult r = RunKestran(dir.path(), {"/Q", "/S=20", "/N=5"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 20, 5));
  EXPECT_EQ(r.Row(8), "         │ and downgrading them to Level 5 Security.                 │");
  EXPECT_EQ(r.Row(12), "");
}

TEST_F(Run, TrailingPartialRecordIsLeftAlone) {
  const std::string users = PlainUserFile({{"A", 10}, {"B", 7}, {"C", 10}});
  // The tail must stay shorter than kRecord, or it would count as a fourth user.
  const std::string tail = std::string(200, '\x0A');
  dir.Write("OVUSERS.DAT", users + tail);
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=11"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(users, 10, 11) + tail);
  EXPECT_EQ(r.Row(5), std::string(29, ' ') + "3 users were checked!");
}

TEST_F(Run, LargeFileIsScannedWhole) {
  // 70000 is past 65535, so a count kept in 16 bits would show 4464.
  const std::string before = MakeSample("70000");
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
  EXPECT_EQ(r.Row(5), std::string(27, ' ') + "70000 users were checked!");
}

// Ten thousand changes and more show whole on the screen, as in the log.
TEST_F(Run, CountsOfFiveDigitsShowWhole) {
  const std::string before = PlainUserFile(std::vector<PlainUser>(12345, PlainUser{"U", 10}));
  dir.Write("OVUSERS.DAT", before);
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/Q", "/L"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
  EXPECT_TRUE(StartsWith(r.Row(10), "         │ 12345 users were upgraded!" + std::string(13, ' ') + "Run Time: "))
      << r.Row(10);
  EXPECT_NE(dir.Read("KESTRAN.LOG").find("12345 users were upgraded from Level 10 to 20 Security!"),
            std::string::npos);
}

TEST_F(Run, SwitchFileAndNamedLog) {
  const std::string before = PlainUserFile({{"A", 5}, {"B", 6}});
  dir.Write("OVUSERS.DAT", before);
  dir.Write("ARGS.TXT", "/S=5\r\n/LOG=RUN.LOG\r\n");
  // Both /S= and /N= are required and each source gives only one, so exit code 0 shows that the
  // two were combined.
  RunResult r = RunKestran(dir.path(), {"/N=6", "/CmdLine=ARGS.TXT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 5, 6));
  EXPECT_NE(dir.Read("RUN.LOG").find("A was upgraded from 5 to 6.\r\n"), std::string::npos);
  EXPECT_FALSE(dir.Exists("KESTRAN.LOG"));
}

// Names given in switches are kept whole: a long one never reads or writes
// a file whose name is its first 79 characters.
TEST_F(Run, LongNamesInSwitchesAreKeptWhole) {
  const std::string folder(40, 'D');
  std::filesystem::create_directory(dir.PathOf(folder));
  const std::string before = PlainUserFile({{"ADA", 10}, {"BOB", 3}});
  // The switch grammar ends an unquoted value at "/": names use the DOS separator.
  auto dos = [](std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  };
  const std::string args = folder + "/" + std::string(45, 'A') + ".TXT";  // 90 characters
  dir.Write(args, "/S=10 /N=20\r\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string log;
  };
  // The names are 40+1+40+4 = 85 and 40+1+185+4 = 230 characters, both past 79.
  const std::string log85 = folder + "/" + std::string(40, 'L') + ".LOG";
  const std::string log230 = folder + "/" + std::string(185, 'M') + ".LOG";
  const Case cases[] = {
      {{"/CmdLine=" + dos(args), "/LOG=" + dos(log85)}, log85},
      {{"/S=10", "/N=20", "/LOG=" + dos(log230)}, log230},
  };
  for (const Case& c : cases) {
    // The file is put back for each case, since the run before it left no user at level 10.
    dir.Write("OVUSERS.DAT", before);
    RunResult r = RunKestran(dir.path(), c.arguments);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20)) << c.log;
    EXPECT_NE(dir.Read(c.log).find("ADA was upgraded from 10 to 20.\r\n"), std::string::npos) << c.log;
  }
  // Nothing in the folder beside the switch file and the two logs.
  std::size_t entries = 0;
  // A log name cut to 79 characters would leave a file named with 38 letters in this folder,
  // making a fourth entry.
  for (const auto& entry : std::filesystem::directory_iterator(dir.PathOf(folder))) entries += !entry.is_directory();
  EXPECT_EQ(entries, 3u);
}

TEST_F(Run, LogThatCannotBeOpenedLeavesTheUserFileAlone) {
  const std::string before = PlainUserFile({{"A", 10}});
  dir.Write("OVUSERS.DAT", before);
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/LOG=NODIR\\X.LOG"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(r.OutHas(" Whoops!  An error occurred opening NODIR\\X.LOG!"));
  EXPECT_TRUE(r.OutHas("(3) Path not found"));
  // Unchanged bytes show that the log is opened before any level is written.
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
}

// A read-only user file will not become writable by waiting: the run ends
// at once, without the retries' five seconds.
TEST_F(Run, ReadOnlyUserFileFailsAtOnce) {
  const std::string before = PlainUserFile({{"A", 10}});
  dir.Write("OVUSERS.DAT", before);
  chmod(dir.PathOf("OVUSERS.DAT").c_str(), 0444);
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/Q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.Row(6), "An error occurred reading OVUSERS.DAT!");
  // Three seconds leaves room for a slow machine yet stays below the five that the retries would
  // take.
  EXPECT_LT(r.seconds, 3.0);
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
}

}  // namespace
}  // namespace kestran::e2e
