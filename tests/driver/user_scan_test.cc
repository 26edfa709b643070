// The scan on real files: what reaches the user file, and how a failure or a
// termination request ends the run.
#include <sys/stat.h>

#include <string>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "driver_fixture.h"

namespace kestran::testing_driver {
namespace {

using Scan = DriverTest;

// Each record as it was, or with only its level changed.
std::string Expected(const std::vector<User>& before, std::int16_t old_level, std::int16_t new_level,
                     int changes_that_reach_the_file = 1 << 30) {
  std::vector<User> after = before;
  for (auto& user : after) {
    if (user.level == old_level && changes_that_reach_the_file > 0) {
      user.level = new_level;
      --changes_that_reach_the_file;
    }
  }
  return UserFileBytes(after);
}

TEST_F(Scan, MatchingUsersGetTheNewLevelAndNothingElseChanges) {
  const std::vector<User> users = {{"ANN", 10}, {"BOB", 20}, {"CY", 10}, {"DI", 5},
                                   {"ED", 10},  {"FLO", 10}, {"GUS", 0}};
  WriteUsers(users);
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 0);
  // Two matches in a row (ED, FLO) are both rewritten in their own places.
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20)));
  EXPECT_EQ(sys.files.writes, 4);
  EXPECT_EQ(Text(12, 10, 22), "4 users were upgraded!");
  EXPECT_EQ(Row(5), std::string(29, ' ') + "7 users were checked!");
}

// Two spellings of the user file side by side (DOS cannot have them): the
// run works on the very file it found, and leaves the other alone.
TEST_F(Scan, WithTwoSpellingsTheRunWorksOnTheFileItFound) {
  WriteUsers({{"A", 10}});
  const std::string other = UserFileBytes({{"B", 10}});
  sys.dir.Write("ovusers.dat", other);
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 0);
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"A", 20}})));
  EXPECT_EQ(sys.dir.Read("ovusers.dat"), other);
}

TEST_F(Scan, EqualLevelsRewriteEveryMatchUnchangedAsDowngrades) {
  const std::vector<User> users = {{"A", 10}, {"B", 11}, {"C", 10}, {"D", 10}};
  WriteUsers(users);
  EXPECT_EQ(Run({"/S=10", "/N=10"}), 0);
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(users)));
  EXPECT_EQ(sys.files.writes, 3);
  EXPECT_EQ(Text(12, 10, 24), "3 users were downgraded!");
}

TEST_F(Scan, LevelZeroIsTypedLikeAnyOther) {
  const std::vector<User> users = {{"A", 10}, {"B", 0}, {"C", 5}};
  WriteUsers(users);
  EXPECT_EQ(Run({"/S=10", "/N=0", "/Q"}), 0);
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 0)));
  EXPECT_EQ(Text(12, 10, 22), "1 user was downgraded!");

  WriteUsers(users);
  EXPECT_EQ(Run({"/S=0", "/N=5", "/Q"}), 0);
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 0, 5)));
  EXPECT_EQ(Text(12, 10, 20), "1 user was upgraded!");
}

TEST_F(Scan, LevelBeyondSixteenBitsKeepsItsLowBitsForTheScan) {
  const std::vector<User> users = {{"A", 10}, {"B", 20}};
  WriteUsers(users);
  // 65546 is 10 in its low 16 bits; the header words it from the full
  // numbers, the changes from the 16-bit levels.
  EXPECT_EQ(Run({"/S=65546", "/N=20"}), 0);
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20)));
  EXPECT_EQ(Row(8).substr(11, 30), "and downgrading them to Level ");
  EXPECT_EQ(Text(12, 10, 20), "1 user was upgraded!");
}

TEST_F(Scan, EmptyFileChecksNoUser) {
  sys.dir.Write("OVUSERS.DAT", "");
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
  EXPECT_TRUE(SameRecords(Users(), ""));
  EXPECT_EQ(Row(5).substr(29), "0 users were checked!");
  EXPECT_EQ(Text(12, 10, 22), "0 users were upgraded!");
  EXPECT_NE(Log().find("No users were upgraded!\r\n"), std::string::npos);
}

TEST_F(Scan, TrailingPartialRecordIsNeverReadOrWritten) {
  const std::vector<User> users = {{"A", 10}, {"B", 10}, {"C", 10}};
  const std::string tail(100, '\x0A');  // level bytes 10 if it were read as a user
  sys.dir.Write("OVUSERS.DAT", UserFileBytes(users) + tail);
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 0);
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20) + tail));
  EXPECT_EQ(Row(5).substr(29), "3 users were checked!");
}

TEST_F(Scan, LargeFileIsScannedToItsLastRecord) {
  std::vector<User> users(70000, User{"U", 1});
  users[0].level = 7;
  users[40000].level = 7;
  users[69999].level = 7;
  WriteUsers(users);
  EXPECT_EQ(Run({"/S=7", "/N=8", "/L"}), 0);
  const std::string after = Users();
  EXPECT_EQ(LevelAt(after, 0), 8);
  EXPECT_EQ(LevelAt(after, 40000), 8);
  EXPECT_EQ(LevelAt(after, 69999), 8);
  EXPECT_TRUE(SameRecords(after, Expected(users, 7, 8)));
  EXPECT_EQ(Row(5), std::string(27, ' ') + "70000 users were checked!");
  EXPECT_NE(Log().find("3 users were upgraded from Level 7 to 8 Security!"), std::string::npos);
}

// A read-only user file will not become writable by waiting: no retries.
TEST_F(Scan, ReadOnlyUserFileIsAReadErrorAtOnce) {
  const std::vector<User> users = {{"A", 10}};
  WriteUsers(users);
  chmod((sys.dir.path() + "/OVUSERS.DAT").c_str(), 0444);
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 1);
  EXPECT_EQ(Row(6), "An error occurred reading OVUSERS.DAT!");
  EXPECT_LT(sys.clock.slept_ms, 500u);
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(users)));
}

TEST_F(Scan, ReadFailureStopsWithTheChangesMadeBeforeIt) {
  // 300 matches: the first buffer load holds 208, the second read fails.
  std::vector<User> users(300, User{"X", 10});
  WriteUsers(users);
  sys.files.FailRead(2, 100);
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 1);
  EXPECT_EQ(Row(6), "An error occurred reading OVUSERS.DAT!");
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20, 208)));
  // The log was written out and names exactly the changes on disk.
  const std::string log = Log();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("X was upgraded from 10 to 20.\r\n", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 208u);
  // The block ends as a stopped run's, saying why, with its summary.
  EXPECT_NE(log.find("Stopped after 208 of 300 users: OVUSERS.DAT: cannot read record 209: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("208 users were upgraded from Level 10 to 20 Security!"), std::string::npos) << log;
}

// A write failure on the k-th match: the matches before it carry the new
// level, nothing after it is touched, and the log names exactly those, then
// where the run stopped and why.
class WriteFailure : public DriverTest, public ::testing::WithParamInterface<int> {};

TEST_P(WriteFailure, LeavesEverythingAfterTheFailedMatchAlone) {
  const int k = GetParam();
  const std::vector<User> users = {{"A", 10}, {"B", 3}, {"C", 10}, {"D", 10}, {"E", 10}, {"F", 10}};
  WriteUsers(users);
  sys.files.FailWrite(k, 101);
  EXPECT_EQ(Run({"/S=10", "/N=20", "/LOG=RUN.LOG"}), 1);
  EXPECT_EQ(Row(6), "An error occurred writing OVUSERS.DAT!");
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20, k - 1)));
  std::string changes;
  const std::string names = "ACDEF";
  for (int i = 0; i < k - 1; ++i) changes += std::string(1, names[i]) + " was upgraded from 10 to 20.\r\n";
  const std::string log = Log("RUN.LOG");
  const std::size_t body = log.find(std::string(79, '=') + "\r\n") + 81;
  const std::string record = std::to_string(std::string("ABCDEF").find(names[k - 1]) + 1);
  EXPECT_EQ(log.substr(body, changes.size()), changes);
  EXPECT_EQ(log.substr(body + changes.size()).rfind("Stopped after " + std::to_string(std::stoi(record) - 1) +
                                                        " of 6 users: OVUSERS.DAT: cannot write record " + record + ": ",
                                                    0),
            0u)
      << log;
}

INSTANTIATE_TEST_SUITE_P(EachMatch, WriteFailure, ::testing::Range(1, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Match" + std::to_string(info.param);
                         });

TEST_F(Scan, OpenFailureIsAReadError) {
  const std::vector<User> users = {{"A", 10}};
  WriteUsers(users);
  sys.files.FailOpens(4);  // too many open files: not retried
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 1);
  EXPECT_EQ(Row(6), "An error occurred reading OVUSERS.DAT!");
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(users)));
}

// A log named as the user file itself is refused before it is touched: an
// append would cut the user file at a Ctrl-Z near its end (the last user's
// level 26 is one) and add text after its records.
TEST_F(Scan, LogNamedAsTheUserFileIsRefusedUntouched) {
  const std::vector<User> users = {{"A", 10}, {"B", 26}};
  WriteUsers(users);
  for (const char* log : {"/LOG=ovusers.dat", "/LOG=OVUSERS.DAT", "/LOG=.\\OvUsers.Dat"}) {
    EXPECT_EQ(Run({"/S=10", "/N=20", log}), 5) << log;
    EXPECT_EQ(Users(), UserFileBytes(users)) << log;
    bool status = false;
    for (int row = 1; row <= 25; ++row) status = status || Text(17, row, 17) == "(5) Access denied";
    EXPECT_TRUE(status) << log;
  }
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
}

// A termination request is answered between two records: the change in
// progress is finished, the log written out with a summary that says how far
// the scan came, nothing after it touched.
TEST_F(Scan, TerminationRequestStopsBetweenRecords) {
  const std::vector<User> users = {{"A", 10}, {"B", 10}, {"C", 10}, {"D", 10}};
  WriteUsers(users);
  sys.files.before_write = [](int n) {
    if (n == 2) dosrt::RequestTermination(15);
  };
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 128 + 15);
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20, 2)));
  const std::string log = Log();
  EXPECT_NE(log.find("A was upgraded from 10 to 20.\r\nB was upgraded from 10 to 20.\r\n"), std::string::npos);
  EXPECT_EQ(log.find("C was"), std::string::npos);
  const std::string rule(79, '-');
  EXPECT_NE(log.find("B was upgraded from 10 to 20.\r\nStopped after 2 of 4 users.\r\n" + rule +
                     "\r\n2 users were upgraded from Level 10 to 20 Security!\r\n     Run Time: 00:00."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.substr(log.size() - 81), rule + "\r\n");
  EXPECT_EQ(dosrt::FailureLine(143), "kestran: stopped by SIGTERM after 2 of 4 users, 2 changed");
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
  dosrt::ClearTermination();
}

TEST_F(Scan, TerminationRequestDuringTheClosingWaitEndsAfterTheSummary) {
  const std::vector<User> users = {{"A", 10}};
  WriteUsers(users);
  AtClosingWait([] { dosrt::RequestTermination(1); });
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 128 + 1);
  EXPECT_TRUE(SameRecords(Users(), Expected(users, 10, 20)));
  EXPECT_NE(Log().find("     Run Time: "), std::string::npos);
  dosrt::ClearTermination();
}

// A termination request while an open is retried (the file held by
// another: each open of it is refused as a sharing conflict) ends the retries at the next wait with 128 + the signal, not
// with the failed open's report after the whole time-out.
TEST_F(Scan, TerminationRequestEndsTheOpenRetries) {
  struct Case {
    const char* held;
    const char* opened_as;
  };
  for (Case c : {Case{"OVUSERS.DAT", "OVUSERS.DAT"}, Case{"KESTRAN.LOG", "KESTRAN.LOG"}}) {
    const std::vector<User> users = {{"A", 10}};
    WriteUsers(users);
    sys.dir.Write("KESTRAN.LOG", "");
    int attempts = 0;
    sys.files.before_open = [&](std::string_view name) {
      sys.files.FailOpens(name == c.opened_as ? 5 : 0);
      if (name == c.opened_as && ++attempts == 2) dosrt::RequestTermination(15);
    };
    const std::uint64_t slept_before = sys.clock.slept_ms;
    EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 128 + 15) << c.held;
    EXPECT_EQ(attempts, 2) << c.held;
    EXPECT_EQ(sys.clock.slept_ms - slept_before, 1000u) << c.held;
    EXPECT_TRUE(SameRecords(Users(), UserFileBytes(users))) << c.held;
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(Row(row).find("An error occurred"), std::string::npos) << c.held << row;
      EXPECT_EQ(Row(row).find("Whoops!"), std::string::npos) << c.held << row;
    }
    EXPECT_EQ(Log(), "") << c.held;
    sys.files.FailOpens(0);
    sys.files.before_open = nullptr;
    dosrt::ClearTermination();
  }
}

}  // namespace
}  // namespace kestran::testing_driver
