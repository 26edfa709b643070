// Runs that end while the scan is under way: whatever ends them, the change
// log names exactly the changes that reached the user file, and its block
// ends with how far the scan came and why, and the summary; standard error
// says how far, too.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 20;  // seconds a run may take

// The locked user is a match: the three matches before it are written back,
// and its own write-back waits on the lock until the retries give up.
const std::vector<PlainUser> kUsers = {{"ADA", 10}, {"BOB", 3},  {"CY", 10},  {"DI", 10}, {"ED", 7},
                                       {"FAY", 10}, {"GUS", 10}, {"HAL", 10}, {"IO", 3},  {"JO", 10}};
constexpr int kLockedRecord = 5;
const std::vector<std::string> kWrittenBack = {"ADA", "CY", "DI"};

struct EndCase {
  const char* name;
  int signal_number;  // sent once the changes before the lock are on disk; 0 for none
  int exit_code;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndDuringTheScan : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndDuringTheScan, LogNamesEveryChangeOnDiskAndNoOther) {
  const EndCase& c = GetParam();
  WorkDir dir;
  const std::string before = PlainUserFile(kUsers);
  dir.Write("OVUSERS.DAT", before);
  // Another program reads the user: the scan may read it but not write it.
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), kLockedRecord * kRecord, kRecord, F_RDLCK);
  ASSERT_TRUE(lock.held());

  KestranProcess run(dir.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart(true));
  ASSERT_TRUE(WaitUntil([&] { return LevelOf(dir.Read("OVUSERS.DAT"), 3) == 20; }, 10));
  if (c.signal_number != 0) run.Signal(c.signal_number);
  RunResult r = run.Wait(kLimit);
  lock.Release();

  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  EXPECT_EQ(r.killed_by, 0);
  // The three matches before the locked one, and nothing else.
  std::string expected = before;
  for (int i : {0, 2, 3}) {
    expected[i * kRecord + kLevelAt] = 20;
    expected[i * kRecord + kLevelAt + 1] = 0;
  }
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == expected);

  const std::vector<std::string> lines = CrLfLines(dir.Read("KESTRAN.LOG"));
  ASSERT_EQ(lines.size(), 3 + kWrittenBack.size() + 5) << dir.Read("KESTRAN.LOG");
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[2], std::string(79, '='));
  for (std::size_t i = 0; i < kWrittenBack.size(); ++i) {
    EXPECT_EQ(lines[3 + i], kWrittenBack[i] + " was upgraded from 10 to 20.");
  }
  const std::size_t end = 3 + kWrittenBack.size();
  EXPECT_EQ(lines[end], "Stopped after 5 of 10 users: run-time error " + std::to_string(c.exit_code) + ".");
  EXPECT_EQ(lines[end + 1], std::string(79, '-'));
  EXPECT_EQ(lines[end + 2], "3 users were upgraded from Level 10 to 20 Security!");
  EXPECT_EQ(lines[end + 3].rfind("     Run Time: ", 0), 0u) << lines[end + 3];
  EXPECT_EQ(lines[end + 4], std::string(79, '-'));
  EXPECT_NE(r.err.find(", after 5 of 10 users, 3 changed, see MORVETIX.ERR\n"), std::string::npos) << r.err;
  EXPECT_TRUE(dir.Exists("MORVETIX.ERR"));
}

INSTANTIATE_TEST_SUITE_P(EachEnd, EndDuringTheScan,
                         ::testing::Values(EndCase{"RecordLockPastTheTimeOut", 0, 5},
                                           EndCase{"SegmentationFault", SIGSEGV, 216},
                                           EndCase{"BusError", SIGBUS, 216},
                                           EndCase{"DivisionByZero", SIGFPE, 200}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestran::e2e
