// The user file's changes and the change log are made durable once each per
// run, before the run tells of its end: the final summary, an error screen,
// or a termination request.
#include <cstdio>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "driver_fixture.h"

namespace kestran::testing_driver {
namespace {

// What the run looked like when a file was synced.
struct SyncSeen {
  std::string name;
  bool summary_shown = false;  // the final count stood on the screen
  std::string log_on_disk;     // the change log's bytes at that moment
};

class Durability : public DriverTest {
 public:
  // For the arrangements of the table below.
  using DriverTest::sys;

 protected:
  void WatchSyncs() {
    sys.files.before_sync = [this](const std::string& name) {
      SyncSeen seen{name, false, sys.dir.Exists("KESTRAN.LOG") ? Log() : ""};
      for (int row = 1; row <= 25; ++row) {
        seen.summary_shown = seen.summary_shown || Row(row).find("were checked!") != std::string::npos;
      }
      syncs.push_back(seen);
    };
  }
  std::vector<std::string> SyncedNames() const {
    std::vector<std::string> names;
    for (const SyncSeen& s : syncs) names.push_back(s.name);
    return names;
  }

  std::vector<SyncSeen> syncs;
};

const std::vector<User> kUsers = {{"A", 10}, {"B", 3}, {"C", 10}, {"D", 10}};

// Each way a logged run ends while or after it changes users.
struct EndCase {
  const char* name;
  void (*arrange)(Durability&);
  int exit_code;
};

const EndCase kEnds[] = {
    {"FinalSummary", [](Durability&) {}, 0},
    {"ReadError", [](Durability& t) { t.sys.files.FailRead(1, 100); }, 1},
    {"WriteError", [](Durability& t) { t.sys.files.FailWrite(2, 101); }, 1},
    {"Termination",
     [](Durability& t) {
       t.sys.files.before_write = [](int n) {
         if (n == 1) dosrt::RequestTermination(15);
       };
     },
     128 + 15},
};

class SyncAtEveryEnd : public Durability, public ::testing::WithParamInterface<EndCase> {
  void TearDown() override { dosrt::ClearTermination(); }
};

TEST_P(SyncAtEveryEnd, SyncsTheUserFileThenTheWrittenOutLogOnceEach) {
  WriteUsers(kUsers);
  WatchSyncs();
  GetParam().arrange(*this);
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), GetParam().exit_code);
  EXPECT_EQ(SyncedNames(), (std::vector<std::string>{"OVUSERS.DAT", "KESTRAN.LOG"}));
  for (const SyncSeen& s : syncs) EXPECT_FALSE(s.summary_shown) << s.name;
  // Every line the log ends with was on the disk before its sync.
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[1].log_on_disk, Log());
}

INSTANTIATE_TEST_SUITE_P(RunEnds, SyncAtEveryEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Durability, ARunWithoutLogSyncsOnlyTheUserFile) {
  WriteUsers(kUsers);
  WatchSyncs();
  EXPECT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(SyncedNames(), std::vector<std::string>{"OVUSERS.DAT"});
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
}

// A user file whose changes cannot be made durable is a write failure: the
// final screen never claims changes a power cut may take away, and the log,
// before its summary, and standard error say that they may not all be on
// disk, and why.
TEST_F(Durability, UserFileThatCannotBeSyncedIsAWriteError) {
  WriteUsers(kUsers);
  WatchSyncs();
  sys.files.FailSyncs(101, "Input/output error");
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 1);
  EXPECT_EQ(Row(6), "An error occurred writing OVUSERS.DAT!");
  EXPECT_EQ(SyncedNames(), (std::vector<std::string>{"OVUSERS.DAT", "KESTRAN.LOG"}));
  const std::string log = Log();
  EXPECT_NE(log.find("A was upgraded from 10 to 20.\r\nC was upgraded from 10 to 20.\r\n"
                     "D was upgraded from 10 to 20.\r\n"
                     "The changes above may not all have reached the disk (Input/output error).\r\n" +
                     std::string(79, '-') + "\r\n3 users were upgraded from Level 10 to 20 Security!\r\n"),
            std::string::npos)
      << log;
  // The log could not be made durable either: that is told too.
  EXPECT_EQ(dosrt::FailureLine(1),
            "kestran: OVUSERS.DAT: cannot make the changes durable: Input/output error; KESTRAN.LOG: cannot make "
            "the log durable: Input/output error");
}

// At the other ends too the block says so, and standard error adds it to
// what ended the run.
TEST_F(Durability, ChangesNotMadeDurableAreToldAtEveryEnd) {
  WriteUsers(kUsers);
  sys.files.FailSyncs(101, "No space left on device");
  sys.files.before_write = [](int n) {
    if (n == 2) dosrt::RequestTermination(15);
  };
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 128 + 15);
  dosrt::ClearTermination();
  const std::string log = Log();
  EXPECT_NE(log.find("C was upgraded from 10 to 20.\r\n"
                     "The changes above may not all have reached the disk (No space left on device).\r\n"
                     "Stopped after 3 of 4 users.\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(dosrt::FailureLine(143),
            "kestran: stopped by SIGTERM after 3 of 4 users, 2 changed; OVUSERS.DAT: cannot make the changes "
            "durable: No space left on device; KESTRAN.LOG: cannot make the log durable: No space left on device");
}

TEST_F(Durability, EarlyEndsBeforeTheScanSyncNothing) {
  WriteUsers(kUsers);
  WatchSyncs();
  EXPECT_EQ(Run({"/?"}), 1);
  std::remove((sys.dir.path() + "/OVUSERS.DAT").c_str());
  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 1);
  EXPECT_TRUE(syncs.empty());
}

}  // namespace
}  // namespace kestran::testing_driver
