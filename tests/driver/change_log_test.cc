// The change log's blocks, byte for byte.
#include <filesystem>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace kestran::testing_driver {
namespace {

// kHeader is built from this string during start-up, so this definition must stay above it:
// strings at namespace scope in one file are initialised in the order they are defined.
const std::string kEquals(79, '=');
const std::string kDashes(79, '-');
// The fake clock stands at Tuesday, 5 January 1993, 09:05:07.
const std::string kHeader = "\r\nTuesday January 5, 1993      9:05:07 a.m.     \r\n" + kEquals + "\r\n";

// Each line passed in must bring its own CR LF. The run time is expected to be zero, which holds
// only while the fake clock stands still during the timed part of a run.
std::string Summary(const std::string& lines) {
  return kDashes + "\r\n" + lines + "     Run Time: 00:00.00\r\n" + kDashes + "\r\n";
}

using ChangeLogTest = DriverTest;

// One run's block: the change lines in file order, then the summary.
struct BlockCase {
  // Becomes part of the generated test's name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  std::vector<User> users;
  std::vector<std::string> arguments;
  // Stands directly between the header and the summary's first dashes, so it is empty when nobody
  // changes and otherwise ends in CR LF.
  std::string changes;
  // Only the count lines; Summary() adds the run time and both rules of dashes.
  std::string summary;
};

class OneRunBlock : public ChangeLogTest, public ::testing::WithParamInterface<BlockCase> {};

// The whole file is compared, so an extra line or a second block fails the test as surely as a
// missing one.
TEST_P(OneRunBlock, HoldsTheChangesAndTheSummary) {
  const BlockCase& c = GetParam();
  WriteUsers(c.users);
  ASSERT_EQ(Run(c.arguments), 0);
  EXPECT_EQ(Log(), kHeader + c.changes + Summary(c.summary));
}

// The count picks the wording: none gives two lines, one repeats "Level" before the second number,
// and more than one does not. A new level below the old one turns "upgraded" into "downgraded". In
// the long-name case 250 letters and the five characters of " was " make exactly 255, so the
// levels are lost, but the CR LF still follows the cut.
INSTANTIATE_TEST_SUITE_P(
    Runs, OneRunBlock,
    ::testing::Values(
        BlockCase{"NoChange", {{"A", 1}}, {"/S=10", "/N=20", "/L"}, "",
                  "No users were upgraded!\r\n0 users were upgraded from Level 10 to 20 Security!\r\n"},
        BlockCase{"OneChange", {{"MARY", 3}, {"JOHN DOE", 10}}, {"/S=10", "/N=20", "/L"},
                  "JOHN DOE was upgraded from 10 to 20.\r\n",
                  "1 user was upgraded from Level 10 to Level 20 Security!\r\n"},
        BlockCase{"OneDowngrade", {{"JOHN DOE", 20}}, {"/S=20", "/N=10", "/L"},
                  "JOHN DOE was downgraded from 20 to 10.\r\n",
                  "1 user was downgraded from Level 20 to Level 10 Security!\r\n"},
        BlockCase{"LevelsAppearAsTyped", {{"A", 10}, {"B", 10}}, {"/S=010", "/N=20", "/L"},
                  "A was upgraded from 010 to 20.\r\nB was upgraded from 010 to 20.\r\n",
                  "2 users were upgraded from Level 010 to 20 Security!\r\n"},
        // A name long enough to run over the level's two bytes (level 20046
        // is "NN" there) is logged as it was read, and the line is cut
        // with its words to 255 characters.
        BlockCase{"LongNameAsReadCutTo255", {{std::string(250, 'N'), 20046}}, {"/S=20046", "/N=20047", "/L"},
                  std::string(250, 'N') + " was \r\n",
                  "1 user was upgraded from Level 20046 to Level 20047 Security!\r\n"}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Matching and other users alternate, and level 11 is just above the level sought, so the test
// also shows that only an equal level matches.
TEST_F(ChangeLogTest, ManyChangesInFileOrder) {
  std::vector<User> users;
  std::string lines;
  for (int n = 1; n <= 37; ++n) {
    users.push_back({"USER " + std::to_string(n), 10});
    users.push_back({"KEEP " + std::to_string(n), 11});
    lines += "USER " + std::to_string(n) + " was upgraded from 10 to 20.\r\n";
  }
  WriteUsers(users);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
  EXPECT_EQ(Log(), kHeader + lines + Summary("37 users were upgraded from Level 10 to 20 Security!\r\n"));
}

// The argument 010 selects users at level 10 by its number, while the log repeats its characters,
// leading zero included.
TEST_F(ChangeLogTest, LevelsAppearAsTyped) {
  WriteUsers({{"A", 10}, {"B", 10}});
  ASSERT_EQ(Run({"/S=010", "/N=20", "/L"}), 0);
  EXPECT_EQ(Log(), kHeader + "A was upgraded from 010 to 20.\r\nB was upgraded from 010 to 20.\r\n" +
                       Summary("2 users were upgraded from Level 010 to 20 Security!\r\n"));
}

// The second run finds its user only because the first one stored level 20. Its block is appended,
// and the CR LF that opens kHeader leaves a blank line between the two.
TEST_F(ChangeLogTest, TwoRunsLeaveTwoBlocks) {
  WriteUsers({{"A", 10}});
  ASSERT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
  sys.clock.SetDateTime(1993, 1, 5, 2, 9, 5, 7);  // the closing wait moved it on
  ASSERT_EQ(Run({"/S=20", "/N=30", "/L"}), 0);
  EXPECT_EQ(Log(), kHeader + "A was upgraded from 10 to 20.\r\n" +
                       Summary("1 user was upgraded from Level 10 to Level 20 Security!\r\n") + kHeader +
                       "A was upgraded from 20 to 30.\r\n" +
                       Summary("1 user was upgraded from Level 20 to Level 30 Security!\r\n"));
}

TEST_F(ChangeLogTest, NamedLogLeavesTheDefaultAlone) {
  WriteUsers({{"A", 10}});
  ASSERT_EQ(Run({"/S=10", "/N=20", "/LOG=RUN.LOG"}), 0);
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
  EXPECT_EQ(Log("RUN.LOG"), kHeader + "A was upgraded from 10 to 20.\r\n" +
                                Summary("1 user was upgraded from Level 10 to Level 20 Security!\r\n"));
  EXPECT_EQ(Text(12, 9, 21), "Logging is turned On.");
}

TEST_F(ChangeLogTest, ALogPathHoldingASwitchNameStillLogs) {
  // "/logs" inside the quoted path is the last occurrence of the name, so the
  // switch itself does not count as present; the value still asks for a log.
  std::filesystem::create_directories(sys.dir.path() + "/bbs/logs");
  WriteUsers({{"A", 10}});
  // The log is expected under the path without its quotes, in the directory created above.
  ASSERT_EQ(Run({"/S=10", "/N=20", "/LOG='bbs/logs/run.log'"}), 0);
  EXPECT_EQ(Text(12, 9, 21), "Logging is turned On.");
  EXPECT_EQ(Log("bbs/logs/run.log"), kHeader + "A was upgraded from 10 to 20.\r\n" +
                                         Summary("1 user was upgraded from Level 10 to Level 20 Security!\r\n"));
}

// The one user is at level 1, so no change is logged. The prefix compared is the 5 bytes of "OLD"
// with its CR LF plus one header, which shows that the old text is kept and the new block follows
// it.
TEST_F(ChangeLogTest, DefaultLogIsFoundWithoutRegardToCase) {
  WriteUsers({{"A", 1}});
  sys.dir.Write("kestran.log", "OLD\r\n");
  ASSERT_EQ(Run({"/S=10", "/N=20", "/LOG"}), 0);
  EXPECT_EQ(sys.dir.Read("kestran.log").substr(0, 5 + kHeader.size()), "OLD\r\n" + kHeader);
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
}

TEST_F(ChangeLogTest, QuickModeLogsTheSame) {
  const std::vector<User> users = {{"A", 10}, {"B", 2}, {"C", 10}};
  WriteUsers(users);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
  const std::string full = Log();
  // The first log is already held in `full`. Emptying the file leaves the quick run's block alone
  // in it, and the users are written again because the first run left nobody at level 10.
  sys.dir.Write("KESTRAN.LOG", "");
  WriteUsers(users);
  sys.clock.SetDateTime(1993, 1, 5, 2, 9, 5, 7);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/L", "/Q"}), 0);
  EXPECT_EQ(Log(), full);
}

// A longer switch that merely begins with /LOG does not turn logging on, nor is its name taken for
// a file; the run still ends with 0.
TEST_F(ChangeLogTest, NoLoggingTouchesNoLog) {
  WriteUsers({{"A", 10}});
  ASSERT_EQ(Run({"/S=10", "/N=20", "/LOGX"}), 0);
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
  EXPECT_FALSE(sys.dir.Exists("LOGX"));
}

TEST_F(ChangeLogTest, LogThatCannotBeOpenedStopsBeforeTheUserFile) {
  const std::vector<User> users = {{"A", 10}};
  WriteUsers(users);
  EXPECT_EQ(Run({"/S=10", "/N=20", "/LOG=NODIR\\X.LOG"}), 3);
  EXPECT_EQ(Users(), UserFileBytes(users));
  // Equal bytes alone would not rule out a rewrite with the same content; the write count does.
  EXPECT_EQ(sys.files.writes, 0);
  // The engine's report, centred in its 50 columns from the cursor on.
  const std::string whoops = " Whoops!  An error occurred opening NODIR\\X.LOG!";
  // The text has 18 characters, so centring it in 50 columns puts (50 - 18) / 2 = 16 spaces before
  // it. The longer line above has 47 and gets one.
  const std::string path = std::string(16, ' ') + "(3) Path not found";
  bool message = false, status = false;
  // The row is left open, but both texts are read from column 1, so their leading spaces are
  // checked too.
  for (int row = 1; row <= 25; ++row) {
    message = message || Text(1, row, static_cast<int>(whoops.size())) == whoops;
    status = status || Text(1, row, static_cast<int>(path.size())) == path;
  }
  EXPECT_TRUE(message);
  EXPECT_TRUE(status);
  // A fatal run-time error leaves this file behind; a log that cannot be opened ends the run
  // without one.
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
}

}  // namespace
}  // namespace kestran::testing_driver
