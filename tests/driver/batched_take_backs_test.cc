// A quick --undo hands a load's take-backs to the system as one batch, on
// each way of writing it, as a quick run hands its write-backs: those that
// went are counted and logged in order; one that fails ends the taking-back
// as a failed take-back alone does, once the batch's others are taken, and
// the next --undo finishes the job; one whose record, read again after a
// wait, no longer holds the user at the level the run gave is left alone
// and named; a termination request in flight leaves the take-backs not
// handed over unmade. The batch holds the take-backs of the loads one lock
// covers; on the full screen each goes alone, but on a file server, where
// a load's go as a batch.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "held_batches.h"

namespace kestran::testing_driver {
namespace {

const std::vector<User> kUsers = {{"ANN", 10}, {"BOB", 3}, {"CY", 10}, {"DI", 10}, {"ED", 7}};

// Standard error of the runs, in a file of its own.
class ErrorOutput {
 public:
  explicit ErrorOutput(platform::Services& services) : file_(std::tmpfile()) {
    services.error_output_fd = file_ != nullptr ? fileno(file_) : -1;
  }
  ~ErrorOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;
  // What was written since the last Take.
  std::string Take() {
    if (file_ == nullptr) return "(no file for standard error)";
    std::string text;
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
    std::fclose(file_);
    file_ = std::tmpfile();
    return text;
  }

 private:
  std::FILE* file_;
};

// A user record on disk changed in place, its other bytes kept (as a board
// changes a user while the taking-back waits).
void Rewrite(const std::string& path, int record, const User& user) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes(userfile::kUserRecordLength, '\0');
  file.seekg(static_cast<std::streamoff>(record) * userfile::kUserRecordLength);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  userfile::UserRecord changed;
  std::copy(bytes.begin(), bytes.end(), changed.bytes);
  changed.SetName(user.name);
  changed.SetSecurityLevel(user.level);
  file.seekp(static_cast<std::streamoff>(record) * userfile::kUserRecordLength);
  file.write(reinterpret_cast<const char*>(changed.bytes), userfile::kUserRecordLength);
}

struct TakeBackCase {
  const char* name;
  // `first`: the number of the taking-back's first write, ANN's; CY's is
  // the one after it.
  std::function<void(fakes::FaultyFileSystem&, int first, const std::string& path)> fault;
  int exit_code;
  std::vector<std::int16_t> levels;  // ANN's, CY's and DI's after
  std::string third;                 // the user of record 3 after
  std::vector<std::string> logged;
  std::vector<std::string> told;  // lines of standard error, in order
};

class BatchedTakeBacks : public DriverTest,
                         public ::testing::WithParamInterface<std::tuple<fakes::WriteWay, TakeBackCase, Batching>> {
 protected:
  void SetUp() override {
    if (!way.had()) GTEST_SKIP() << "io_uring cannot be had here";
    sys.files.on_a_file_server = std::get<2>(GetParam()) == Batching::kFullScreenOnAServer;
  }
  std::vector<std::string> Undo() const {
    if (sys.files.on_a_file_server) return {"--undo", "/L"};
    return {"--undo", "/L", "/Q"};
  }
  ~BatchedTakeBacks() override { dosrt::ClearTermination(); }
  fakes::WritingWay way{std::get<0>(GetParam())};
};

TEST_P(BatchedTakeBacks, EachResultIsTakenAsATakeBackAloneWouldBe) {
  const TakeBackCase& c = std::get<1>(GetParam());
  WriteUsers(kUsers);
  const std::string before = Users();
  ASSERT_EQ(Run({"/S=10", "/N=300", "/Q"}), 0);
  const std::size_t batches = sys.files.batches.size();
  ErrorOutput err(sys.services);
  c.fault(sys.files, sys.files.writes + 1, sys.dir.path() + "/OVUSERS.DAT");
  EXPECT_EQ(Run(Undo()), c.exit_code);
  sys.files.before_write = nullptr;
  sys.files.before_read = nullptr;
  ASSERT_EQ(sys.files.batches.size(), batches + 1);
  EXPECT_EQ(sys.files.batches.back(), 3u) << "the load's three take-backs in one batch";
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"ANN", c.levels[0]}, {"BOB", 3}, {c.third, c.levels[1]},
                                                  {"DI", c.levels[2]}, {"ED", 7}})));
  const std::string log = Log();
  std::string lines;
  for (const std::string& name : c.logged) lines += name + " was downgraded from 300 to 10.\r\n";
  EXPECT_NE(log.find("\r\n" + lines), std::string::npos) << log;
  for (const char* name : {"ANN", "CY", "DI"}) {
    const bool named = std::find(c.logged.begin(), c.logged.end(), name) != c.logged.end();
    EXPECT_EQ(log.find(std::string(name) + " was downgraded") != std::string::npos, named) << name << "\n" << log;
  }
  const std::string told = err.Take();
  std::size_t at = 0;
  for (const std::string& line : c.told) {
    at = told.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << told;
  }
  if (c.told.empty()) {
    EXPECT_EQ(told, "");
  }
  if (c.exit_code == 0) return;
  // The journal holds the truth: the next taking-back finishes the job.
  dosrt::ClearTermination();
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_TRUE(SameRecords(Users(), before));
}

// The n-th write fails as when another holds the record (a wait), and in
// that wait, once the walk has let go of its lock, a board changes the
// record (index `record`) to `now`: at the first read after that release.
void ChangedInTheWait(fakes::FaultyFileSystem& files, int n, const std::string& path, int record, const User& now) {
  files.FailWrite(n, 5, "Resource temporarily unavailable");
  auto released = std::make_shared<int>(-1);  // the releases before the failed write
  files.before_write = [&files, n, released](int w) {
    if (w == n) *released = files.locks[platform::RangeLock::kNone];
  };
  files.before_read = [&files, released, path, record, now](int) {
    if (*released < 0 || files.locks[platform::RangeLock::kNone] == *released) return;
    *released = -1;
    Rewrite(path, record, now);
  };
}

const TakeBackCase kCases[] = {
    {"AllGo", [](fakes::FaultyFileSystem&, int, const std::string&) {}, 0, {10, 10, 10}, "CY", {"ANN", "CY", "DI"}, {}},
    {"OneWriteShort",
     [](fakes::FaultyFileSystem& files, int first, const std::string&) {
       files.FailWriteAfter(first + 1, 1, 101, "Input/output error");
     },
     1, {10, 300, 10}, "CY", {"ANN", "DI"}, {"kestran: OVUSERS.DAT: cannot write record 3: Input/output error\n"}},
    {"OneWriteFailing",
     [](fakes::FaultyFileSystem& files, int first, const std::string&) {
       files.FailWrite(first + 1, 101, "Input/output error");
     },
     1, {10, 300, 10}, "CY", {"ANN", "DI"}, {"kestran: OVUSERS.DAT: cannot write record 3: Input/output error\n"}},
    {"OneFailingGoesAfterAWait",
     [](fakes::FaultyFileSystem& files, int first, const std::string&) {
       files.FailWrite(first + 1, 5, "Resource temporarily unavailable");
     },
     0, {10, 10, 10}, "CY", {"ANN", "CY", "DI"}, {}},
    {"OneRaisedInTheWaitIsLeftAndNamed",
     [](fakes::FaultyFileSystem& files, int first, const std::string& path) {
       ChangedInTheWait(files, first + 1, path, 2, {"CY", 55});
     },
     0, {10, 55, 10}, "CY", {"ANN", "DI"},
     {"kestran: CY (record 3): level now 55, left as it is\n", "kestran: took back 2 of the 3 changes of the run of ",
      "; 1 user was left as they are\n"}},
    {"AnotherUserInTheWaitIsLeftAndNamed",
     [](fakes::FaultyFileSystem& files, int first, const std::string& path) {
       ChangedInTheWait(files, first + 1, path, 2, {"ZED", 300});
     },
     0, {10, 300, 10}, "ZED", {"ANN", "DI"},
     {"kestran: CY (record 3): another user there now (ZED), left as it is\n",
      "kestran: took back 2 of the 3 changes of the run of ", "; 1 user was left as they are\n"}},
    {"ATerminationRequestInFlight",
     [](fakes::FaultyFileSystem& files, int first, const std::string&) {
       files.before_write = [first](int n) {
         if (n == first + 1) dosrt::RequestTermination(15);
       };
     },
     128 + 15, {10, 10, 300}, "CY", {"ANN", "CY"}, {"kestran: stopped by SIGTERM after 4 of 5 users, 2 changed\n"}},
};

INSTANTIATE_TEST_SUITE_P(Ways, BatchedTakeBacks,
                         ::testing::Combine(::testing::Values(fakes::WriteWay::kRing, fakes::WriteWay::kOneByOne),
                                            ::testing::ValuesIn(kCases),
                                            ::testing::Values(Batching::kQuick, Batching::kFullScreenOnAServer)),
                         [](const ::testing::TestParamInfo<std::tuple<fakes::WriteWay, TakeBackCase, Batching>>& info) {
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  fakes::WritingWayName(std::get<0>(info.param)) +
                                  BatchingName(std::get<2>(info.param));
                         });

// A quick taking-back holds a load's take-backs past it while the lock
// covers the next, as a run does: the five loads' 250 go in one batch, with
// the log (its lines made from copies of the names) or without. On the full
// screen each goes alone, but on a file server, as a quick one's.
class TakeBackWindows : public DriverTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TakeBackWindows, HoldTheLoadsTakeBacksInOneBatch) {
  const WindowCase& c = GetParam();
  WriteUsers(EveryFourthAt(10));
  const std::string before = Users();
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0) << dosrt::FailureLine(0);
  const std::size_t run_batches = sys.files.batches.size();
  sys.files.on_a_file_server = c.on_a_file_server;
  EXPECT_EQ(Run(c.arguments), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(std::vector<std::size_t>(sys.files.batches.begin() + static_cast<std::ptrdiff_t>(run_batches),
                                     sys.files.batches.end()),
            c.batches);
  EXPECT_TRUE(SameRecords(Users(), before));
  EXPECT_EQ(Text(12, 10, 26), "250 users were downgraded!");
  if (std::find(c.arguments.begin(), c.arguments.end(), "/L") != c.arguments.end()) {
    std::string lines;
    for (int i = 0; i < 1000; i += 4) lines += "U" + std::to_string(i) + " was downgraded from 20 to 10.\r\n";
    EXPECT_NE(Log().find("\r\n" + lines + std::string(79, '-')), std::string::npos) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Undo, TakeBackWindows,
                         ::testing::Values(WindowCase{"WithoutTheLog", {"--undo", "/Q"}, {250}},
                                           WindowCase{"WithTheLog", {"--undo", "/Q", "/L"}, {250}},
                                           WindowCase{"OnTheFullScreen", {"--undo"}, std::vector<std::size_t>(250, 1)},
                                           WindowCase{"OnTheFullScreenOfAFileServer", {"--undo", "/L"}, {250}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class TakeBacksHeldPastTheLoad : public DriverTest {};

// The third load's read fails once (another's lock, a wait): the two loads'
// take-backs held go first, while their lock is still held; after the wait
// the walk goes on under a new lock and its own batch.
TEST_F(TakeBacksHeldPastTheLoad, AReadThatFailsLetsThemGoFirst) {
  WriteUsers(EveryFourthAt(10));
  const std::string before = Users();
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0) << dosrt::FailureLine(0);
  const std::size_t run_batches = sys.files.batches.size();
  sys.files.FailRead(sys.files.reads + 3, 5, "Resource temporarily unavailable");
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(std::vector<std::size_t>(sys.files.batches.begin() + static_cast<std::ptrdiff_t>(run_batches),
                                     sys.files.batches.end()),
            (std::vector<std::size_t>{104, 146}));
  EXPECT_TRUE(SameRecords(Users(), before));
}

// A take-back of the batch for a record of an earlier load fails (its 30th,
// user 116, in the first load), and while the walk waits the board puts
// another user there: read again after the wait, the record no longer holds
// the user the run changed, so it is left as it is and named; every other
// take-back of the batch went.
TEST_F(TakeBacksHeldPastTheLoad, ARecordOfAnEarlierLoadChangedInTheWaitIsLeftAndNamed) {
  WriteUsers(EveryFourthAt(10));
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0) << dosrt::FailureLine(0);
  ErrorOutput err(sys.services);
  ChangedInTheWait(sys.files, sys.files.writes + 30, sys.dir.path() + "/OVUSERS.DAT", 116, {"NEWCOMER", 20});
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  sys.files.before_write = nullptr;
  sys.files.before_read = nullptr;
  EXPECT_EQ(sys.files.batches.back(), 250u);
  std::vector<User> expected = EveryFourthAt(10);
  expected[116] = {"NEWCOMER", 20};
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(expected)));
  const std::string told = err.Take();
  EXPECT_NE(told.find("kestran: U116 (record 117): another user there now (NEWCOMER), left as it is\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("kestran: took back 249 of the 250 changes of the run of "), std::string::npos) << told;
  EXPECT_NE(told.find("; 1 user was left as they are\n"), std::string::npos) << told;
}

}  // namespace
}  // namespace kestran::testing_driver
