// The backup of --backup: its name in the user file's own case, and every
// way of failing to make it, each of which ends the run before the first
// change with the older backup as it was and no temporary file left.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "driver/user_file_backup.h"
#include "driver_fixture.h"
#include "fakes/other_process_locks.h"

namespace kestran::testing_driver {
namespace {

TEST(BackupName, TakesTheCaseOfEachLetterItReplaces) {
  struct Case {
    const char* user_file;
    const char* backup;
  };
  const Case cases[] = {
      {"OVUSERS.DAT", "OVUSERS.BAK"}, {"ovusers.dat", "ovusers.bak"}, {"OvUsers.Dat", "OvUsers.Bak"},
      {"ovusers.DAT", "ovusers.BAK"}, {"OVUSERS.dAt", "OVUSERS.bAk"},
  };
  for (const Case& c : cases) EXPECT_EQ(driver::BackupNameFor(c.user_file), c.backup) << c.user_file;
}

const std::vector<User> kUsers = {{"A", 10}, {"B", 3}, {"C", 10}};
constexpr const char* kOlderBackup = "the older backup";

class Backup : public DriverTest {
 public:
  using DriverTest::sys;

 protected:
  void SetUp() override {
    WriteUsers(kUsers);
    sys.dir.Write("OVUSERS.BAK", kOlderBackup);
  }
  void TearDown() override { dosrt::ClearTermination(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sys.dir.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Backup, IsTheFileBeforeTheRunAndTheScanStillReadsEveryRecord) {
  EXPECT_EQ(Run({"--backup", "/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), UserFileBytes(kUsers));
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"A", 20}, {"B", 3}, {"C", 20}})));
  EXPECT_EQ(Text(12, 10, 22), "2 users were upgraded!");
  EXPECT_EQ(Names(), (std::vector<std::string>{"OVUSERS.BAK", "OVUSERS.DAT", "OVUSERS.JNL"}));
}

// Temporary names that a killed run left, or that someone planted as links,
// are passed over: nothing that stands under a name is opened.
TEST_F(Backup, TemporaryNamesTakenAlreadyAreLeftAlone) {
  sys.dir.Write("OVUSERS.BAK.1", "left by a killed run");
  sys.dir.Write("TARGET", "not to be written");
  std::filesystem::create_symlink("TARGET", sys.dir.path() + "/OVUSERS.BAK.2");
  EXPECT_EQ(Run({"--backup", "/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), UserFileBytes(kUsers));
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK.1"), "left by a killed run");
  EXPECT_EQ(sys.dir.Read("TARGET"), "not to be written");
  EXPECT_EQ(Names(), (std::vector<std::string>{"OVUSERS.BAK", "OVUSERS.BAK.1", "OVUSERS.BAK.2", "OVUSERS.DAT",
                                               "OVUSERS.JNL", "TARGET"}));
}

struct FailureCase {
  const char* name;
  void (*arrange)(Backup&);
  int exit_code;
  const char* shown;  // row 6
  const char* line;   // the start of the standard-error line
};

const FailureCase kFailures[] = {
    {"Create", [](Backup& t) { t.sys.files.FailCreateNew(5); }, 1, "Unable to back up OVUSERS.DAT!",
     "kestran: OVUSERS.BAK: cannot create the backup: "},
    {"Write", [](Backup& t) { t.sys.files.FailWrite(1, 101); }, 1, "Unable to back up OVUSERS.DAT!",
     "kestran: OVUSERS.BAK: cannot write the backup: "},
    {"Sync", [](Backup& t) { t.sys.files.FailSyncs(101); }, 1, "Unable to back up OVUSERS.DAT!",
     "kestran: OVUSERS.BAK: cannot make the backup durable: "},
    {"Rename", [](Backup& t) { t.sys.files.FailRenames(5); }, 1, "Unable to back up OVUSERS.DAT!",
     "kestran: OVUSERS.BAK: cannot put the backup in place: "},
    {"Read", [](Backup& t) { t.sys.files.FailRead(1, 100); }, 1, "An error occurred reading OVUSERS.DAT!",
     "kestran: OVUSERS.DAT: cannot read it for the backup: "},
    {"Termination", [](Backup& t) { t.sys.files.before_write = [](int) { dosrt::RequestTermination(15); }; },
     128 + 15, "", "kestran: stopped by SIGTERM before the scan"},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class BackupFailure : public Backup, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BackupFailure, ChangesNothingAndLeavesNoTemporaryFile) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  const int code = Run({"--backup", "/S=10", "/N=20", "/L"});
  EXPECT_EQ(code, c.exit_code);
  if (*c.shown != '\0') {
    EXPECT_EQ(Row(6), c.shown);
  }
  EXPECT_EQ(std::string(dosrt::FailureLine(code)).rfind(c.line, 0), 0u) << dosrt::FailureLine(code);
  EXPECT_EQ(Users(), UserFileBytes(kUsers));
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), kOlderBackup);
  // The log was opened for the run, and names no change.
  EXPECT_EQ(Log().find("upgraded"), std::string::npos) << Log();
  EXPECT_EQ(Names(), (std::vector<std::string>{"KESTRAN.LOG", "OVUSERS.BAK", "OVUSERS.DAT"}));
}

INSTANTIATE_TEST_SUITE_P(EachStep, BackupFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// A board that holds a record past the engine's time-out ends the copy as it
// ends a scan's read, with the fatal run-time error; the temporary file goes
// with the exit chain. (The fake clock runs the time-out in no time.)
TEST_F(Backup, ARecordHeldPastTheTimeOutIsFatalAndLeavesNoTemporaryFile) {
  fakes::LockingProcess board(sys.dir.path() + "/OVUSERS.DAT", F_WRLCK, 315, 315);
  ASSERT_TRUE(board.locked());
  EXPECT_EQ(Run({"--backup", "/S=10", "/N=20", "/Q"}), 5);
  EXPECT_EQ(Users(), UserFileBytes(kUsers));
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), kOlderBackup);
  EXPECT_EQ(Names(), (std::vector<std::string>{"MORVETIX.ERR", "OVUSERS.BAK", "OVUSERS.DAT"}));
}

// A termination request that comes while a load of the copy is read is
// answered before that load is written: no write of the copy follows it.
TEST_F(Backup, ATerminationRequestDuringACopysReadIsAnsweredBeforeItsWrite) {
  int writes = 0;
  sys.files.before_read = [](int) { dosrt::RequestTermination(15); };
  sys.files.before_write = [&](int) { ++writes; };
  EXPECT_EQ(Run({"--backup", "/S=10", "/N=20", "/Q"}), 128 + 15);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(Users(), UserFileBytes(kUsers));
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), kOlderBackup);
  EXPECT_EQ(Names(), (std::vector<std::string>{"OVUSERS.BAK", "OVUSERS.DAT"}));
}

// A write of the copy that meets a refusal waiting may clear (EAGAIN, as a
// file server answers when busy) is tried again, as the log's writes are.
TEST_F(Backup, ARetryableRefusalOfACopysWriteIsTriedAgain) {
  sys.files.FailWrite(1, 5, "Resource temporarily unavailable");
  const std::uint64_t slept_before = sys.clock.slept_ms;
  EXPECT_EQ(Run({"--backup", "/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(sys.clock.slept_ms - slept_before, 500u + 2900u);  // one retry's wait, then the closing wait
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), UserFileBytes(kUsers));
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"A", 20}, {"B", 3}, {"C", 20}})));
}

// What an earlier run left (killed during its copy): removed when no run
// holds it, left alone while one does, and named when it cannot be removed.
TEST_F(Backup, AnEarlierRunsTemporaryFileIsRemovedUnlessHeld) {
  const std::string left = "OVUSERS.BAK.ABCDEFGHIJ12";
  struct Case {
    const char* name;
    bool held;
    bool removal_fails;
    bool stays;
    const char* line;  // standard error's, "" for none
  };
  const Case cases[] = {
      {"left by a killed run", false, false, false, ""},
      {"held by a run making its copy", true, false, true, ""},
      {"that cannot be removed", false, true, true,
       "kestran: OVUSERS.BAK.ABCDEFGHIJ12: an earlier run's temporary file, left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUsers(kUsers);
    sys.dir.Write(left, "a part of a copy");
    const int holder = c.held ? open((sys.dir.path() + "/" + left).c_str(), O_RDWR) : -1;
    if (c.held) {
      ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }
    sys.files.FailRemoves(c.removal_fails ? 5 : 0);
    const int code = Run({"--backup", "/S=10", "/N=20", "/Q"});
    if (holder >= 0) close(holder);
    sys.files.FailRemoves(0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), UserFileBytes(kUsers));
    EXPECT_EQ(sys.dir.Exists(left), c.stays);
    EXPECT_EQ(std::string(dosrt::FailureLine(code)).rfind(c.line, 0), 0u) << dosrt::FailureLine(code);
    if (*c.line == '\0') {
      EXPECT_EQ(dosrt::FailureLine(code), "");
    }
    std::filesystem::remove(sys.dir.path() + "/" + left);
    dosrt::ResetFailureNotes();
  }
}

// A temporary file whose rename and removal both fail is named too.
TEST_F(Backup, ATemporaryFileThatCannotBeRemovedIsNamed) {
  sys.files.FailRenames(5);
  sys.files.FailRemoves(5);
  const int code = Run({"--backup", "/S=10", "/N=20", "/Q"});
  EXPECT_EQ(code, 1);
  const std::string line(dosrt::FailureLine(code));
  EXPECT_EQ(line.rfind("kestran: OVUSERS.BAK: cannot put the backup in place: "), 0u) << line;
  EXPECT_NE(line.find("; OVUSERS.BAK."), std::string::npos) << line;
  EXPECT_NE(line.find(": the backup's temporary file, left as it is"), std::string::npos) << line;
  EXPECT_EQ(Users(), UserFileBytes(kUsers));
}

// A dry run only says where the backup would go.
TEST_F(Backup, ADryRunMakesNone) {
  EXPECT_EQ(Run({"--dry-run", "--backup", "/S=10", "/N=20"}), 0);
  EXPECT_EQ(sys.dir.Read("OVUSERS.BAK"), kOlderBackup);
  EXPECT_EQ(sys.files.writes, 0);
}

}  // namespace
}  // namespace kestran::testing_driver
