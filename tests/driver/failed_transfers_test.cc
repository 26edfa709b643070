// Whole runs on a file system that fails part-way or shrinks the file: the
// log names exactly what is on disk, and the one line on standard error
// names the system's reason for the failure.
#include <filesystem>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "driver_fixture.h"

namespace kestran::testing_driver {
namespace {

using FailedTransfers = DriverTest;

const std::vector<User> kUsers = {{"ANN", 10}, {"BOB", 3}, {"CY", 10}, {"DI", 10}, {"ED", 7}};

// A write-back that the file system takes in part and then fails: the old
// level goes back, the run ends on the write error, and neither the file nor
// the log holds half a change.
TEST_F(FailedTransfers, APartialWriteThenAnErrorLeavesNoHalfLevel) {
  WriteUsers(kUsers);
  sys.files.FailWriteAfter(2, 1, 101, "Input/output error");  // CY's level
  EXPECT_EQ(Run({"/S=10", "/N=300", "/L"}), 1);
  EXPECT_EQ(Row(6), "An error occurred writing OVUSERS.DAT!");
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"ANN", 300}, {"BOB", 3}, {"CY", 10}, {"DI", 10}, {"ED", 7}})));
  const std::string log = Log();
  EXPECT_NE(log.find("ANN was upgraded from 10 to 300.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("CY was"), std::string::npos) << log;
  EXPECT_EQ(dosrt::FailureLine(1), "kestran: OVUSERS.DAT: cannot write record 3: Input/output error");
}

// The whole new level reached the file though the write said it failed:
// the user counts as changed and is logged, and the run goes on.
TEST_F(FailedTransfers, AWriteThatFailedAfterItWentIsAChange) {
  WriteUsers(kUsers);
  sys.files.FailWriteAfter(2, 2, 101, "Input/output error");
  EXPECT_EQ(Run({"/S=10", "/N=300", "/L"}), 0);
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"ANN", 300}, {"BOB", 3}, {"CY", 300}, {"DI", 300}, {"ED", 7}})));
  EXPECT_NE(Log().find("ANN was upgraded from 10 to 300.\r\nCY was upgraded from 10 to 300.\r\n"
                       "DI was upgraded from 10 to 300.\r\n"),
            std::string::npos);
  EXPECT_EQ(dosrt::FailureLine(0), "");
}

// The reason travels with the failed transfer's status: the release of the
// block's lock that follows the failure does not clear it.
struct ReasonCase {
  const char* name;
  bool reading;
  int code;
  const char* reason;
  const char* line;
};

class Reasons : public DriverTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(Reasons, TheLineNamesTheSystemsReason) {
  const ReasonCase& c = GetParam();
  WriteUsers(kUsers);
  if (c.reading) {
    sys.files.FailRead(1, c.code, c.reason);
  } else {
    sys.files.FailWrite(3, c.code, c.reason);  // DI's level
  }
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 1);
  EXPECT_EQ(dosrt::FailureLine(1), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Reasons,
    ::testing::Values(
        ReasonCase{"ReadEIO", true, 100, "Input/output error",
                   "kestran: OVUSERS.DAT: cannot read record 1: Input/output error"},
        ReasonCase{"ReadESTALE", true, 100, "Stale file handle",
                   "kestran: OVUSERS.DAT: cannot read record 1: Stale file handle"},
        ReasonCase{"WriteENOSPC", false, 101, "No space left on device",
                   "kestran: OVUSERS.DAT: cannot write record 4: No space left on device"},
        ReasonCase{"WriteEDQUOT", false, 101, "Disk quota exceeded",
                   "kestran: OVUSERS.DAT: cannot write record 4: Disk quota exceeded"},
        ReasonCase{"WriteETIMEDOUT", false, 101, "Connection timed out",
                   "kestran: OVUSERS.DAT: cannot write record 4: Connection timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program cuts the file while the scan works on it: the scan stops
// at the new end, the screen counts the users checked, the file keeps the
// size it was cut to, and standard error says what happened.
TEST_F(FailedTransfers, AFileCutDuringTheScanEndsItAtTheNewEnd) {
  std::vector<User> users;
  for (int i = 0; i < 300; ++i) users.push_back({"U" + std::to_string(i), static_cast<std::int16_t>(i % 2 ? 10 : 5)});
  WriteUsers(users);
  const std::string path = sys.dir.path() + "/OVUSERS.DAT";
  // At the first block's last change (user 207), the file is cut to 250.
  int changes = 0;
  sys.files.before_write = [&](int) {
    if (++changes == 104) std::filesystem::resize_file(path, 250 * 315);
  };
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 250u * 315);
  EXPECT_EQ(Row(5), std::string(28, ' ') + "250 users were checked!");
  EXPECT_EQ(dosrt::FailureLine(0),
            "kestran: OVUSERS.DAT: the file shrank from 300 to 250 users during the run; the scan stopped at its "
            "end");
  // Every user of the old level that is left was changed, and logged.
  const std::string after = Users();
  int logged = 0;
  for (std::size_t at = 0; (at = Log().find(" was upgraded", at)) != std::string::npos; ++at) ++logged;
  EXPECT_EQ(logged, 125);
  for (int i = 1; i < 250; i += 2) EXPECT_EQ(LevelAt(after, i), 20) << i;
}

// Without the log and the screen, the look at the file's size after a
// batch of write-backs is made by the next load's read: however many loads
// have changes, only the last looks. With the log each batch looks, before
// its lines are written: one every three loads here (room for two loads'
// write-backs, a third of each a match).
TEST_F(FailedTransfers, AQuickRunWithoutTheLogLooksAtTheSizeAfterItsLastLoadAlone) {
  const auto looks = [&](int count, std::vector<std::string> arguments) {
    std::vector<User> users;
    for (int i = 0; i < count; ++i) users.push_back({"U" + std::to_string(i), static_cast<std::int16_t>(i % 3 ? 5 : 10)});
    WriteUsers(users);
    std::filesystem::remove(sys.dir.path() + "/OVUSERS.JNL");
    sys.files.sizes = 0;
    EXPECT_EQ(Run(std::move(arguments)), 0);
    EXPECT_EQ(LevelAt(Users(), (count - 1) / 3 * 3), 20);
    return sys.files.sizes;
  };
  // Five loads, then ten: 1001 and 2001 users, every third changed, the last
  // (handed out alone, so a load of its own when it changes) not.
  const int five = looks(1001, {"/S=10", "/N=20", "/Q"});
  EXPECT_EQ(looks(2001, {"/S=10", "/N=20", "/Q"}), five);
  const int five_logged = looks(1001, {"/S=10", "/N=20", "/Q", "/L"});
  EXPECT_EQ(looks(3001, {"/S=10", "/N=20", "/Q", "/L"}) - five_logged, 3);
}

// A quick run without the log has the next load's read make the look at the
// file's size after a batch of write-backs, and a batch holds the write-backs
// of the loads a lock covers, as many as there is room for: here the first
// three loads' (every other user of 1000 a match). Another program cuts the
// file, with no lock, while that batch is under way (before its 80th write,
// user 159): cut inside its loads, the batch's later writes grow the file
// back, the next read finds nothing and the look cuts off what they added,
// back over the loads before the last; cut inside the load after them, that
// read finds the file going on. Either way the file ends at the cut, the
// screen counts only the changes it keeps, and the journal names only
// those, so the run is taken back whole.
struct QuickCut {
  const char* name;
  int cut_to;
  int kept;  // the changes the file keeps
  bool grown_back;
};

class CutInAQuickRun : public DriverTest, public ::testing::WithParamInterface<QuickCut> {};

TEST_P(CutInAQuickRun, TheFileEndsAtTheCutAndTheJournalNamesWhatItKeeps) {
  const QuickCut& c = GetParam();
  std::vector<User> users;
  for (int i = 0; i < 1000; ++i) users.push_back({"U" + std::to_string(i), static_cast<std::int16_t>(i % 2 ? 10 : 5)});
  WriteUsers(users);
  const std::string before = Users();
  const std::string path = sys.dir.path() + "/OVUSERS.DAT";
  const auto cut_size = static_cast<std::uintmax_t>(c.cut_to) * 315;
  int changes = 0;
  sys.files.before_write = [&](int) {
    if (++changes == 80) std::filesystem::resize_file(path, cut_size);
  };
  EXPECT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(std::filesystem::file_size(path), cut_size);
  EXPECT_EQ(Text(12, 10, 23 + (c.kept >= 100 ? 1 : 0)), std::to_string(c.kept) + " users were upgraded!");
  const std::string line(dosrt::FailureLine(0));
  EXPECT_NE(line.find("the file shrank from 1000 to " + std::to_string(c.cut_to) + " users"), std::string::npos) << line;
  EXPECT_EQ(line.find("added past its end were cut off again") != std::string::npos, c.grown_back) << line;
  const std::string after = Users();
  for (int i = 1; i < c.cut_to; i += 2) EXPECT_EQ(LevelAt(after, i), 20) << i;

  sys.files.before_write = nullptr;
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(Users(), before.substr(0, cut_size));
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutInAQuickRun,
                         ::testing::Values(QuickCut{"InsideTheFirstLoadOfTheBatch", 150, 75, true},
                                           QuickCut{"InsideTheLoadAfterTheBatch", 700, 350, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::testing_driver
