// A quick run's write-backs of one load go to the system as one batch, on
// each way of writing it, and so do a full-screen run's on a file server:
// the changes that went are counted and logged in order, a failed one ends
// the run as a failed write-back does, once the batch's others are taken,
// and a termination request in flight leaves the writes not handed over
// unmade. Without the log a quick run's batch holds the write-backs of the
// loads one lock covers.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "held_batches.h"

namespace kestran::testing_driver {
namespace {

const std::vector<User> kUsers = {{"ANN", 10}, {"BOB", 3}, {"CY", 10}, {"DI", 10}, {"ED", 7}};

struct BatchCase {
  const char* name;
  std::function<void(fakes::FaultyFileSystem&)> fault;  // ANN's write is the first, CY's the second
  int exit_code;
  std::vector<std::int16_t> levels;  // ANN's, CY's and DI's after
  std::vector<std::string> logged;
  std::string failure_line;
};

class BatchedWriteBacks : public DriverTest,
                          public ::testing::WithParamInterface<std::tuple<fakes::WriteWay, BatchCase, Batching>> {
 protected:
  void SetUp() override {
    if (!way.had()) GTEST_SKIP() << "io_uring cannot be had here";
    sys.files.on_a_file_server = std::get<2>(GetParam()) == Batching::kFullScreenOnAServer;
  }
  std::vector<std::string> Arguments() const {
    if (sys.files.on_a_file_server) return {"/S=10", "/N=300", "/L"};
    return {"/S=10", "/N=300", "/L", "/Q"};
  }
  ~BatchedWriteBacks() override { dosrt::ClearTermination(); }
  fakes::WritingWay way{std::get<0>(GetParam())};
};

TEST_P(BatchedWriteBacks, EachResultIsTakenAsAWriteBackAloneWouldBe) {
  const BatchCase& c = std::get<1>(GetParam());
  WriteUsers(kUsers);
  c.fault(sys.files);
  EXPECT_EQ(Run(Arguments()), c.exit_code);
  sys.files.before_write = nullptr;
  ASSERT_FALSE(sys.files.batches.empty());
  EXPECT_EQ(sys.files.batches.front(), 3u) << "the load's three write-backs in one batch";
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes({{"ANN", c.levels[0]}, {"BOB", 3}, {"CY", c.levels[1]},
                                                  {"DI", c.levels[2]}, {"ED", 7}})));
  const std::string log = Log();
  std::string lines;
  for (const std::string& name : c.logged) lines += name + " was upgraded from 10 to 300.\r\n";
  EXPECT_NE(log.find("\r\n" + lines), std::string::npos) << log;
  for (const char* name : {"ANN", "CY", "DI"}) {
    const bool named = std::find(c.logged.begin(), c.logged.end(), name) != c.logged.end();
    EXPECT_EQ(log.find(std::string(name) + " was upgraded") != std::string::npos, named) << name << "\n" << log;
  }
  EXPECT_EQ(dosrt::FailureLine(c.exit_code), c.failure_line);
}

const BatchCase kCases[] = {
    {"AllGo", [](fakes::FaultyFileSystem&) {}, 0, {300, 300, 300}, {"ANN", "CY", "DI"}, ""},
    {"OneWriteShort", [](fakes::FaultyFileSystem& files) { files.FailWriteAfter(2, 1, 101, "Input/output error"); },
     1, {300, 10, 300}, {"ANN", "DI"}, "kestran: OVUSERS.DAT: cannot write record 3: Input/output error"},
    {"OneFailingGoesAfterAWait",
     [](fakes::FaultyFileSystem& files) { files.FailWrite(2, 5, "Resource temporarily unavailable"); }, 0,
     {300, 300, 300}, {"ANN", "CY", "DI"}, ""},
    {"AllFailing",
     [](fakes::FaultyFileSystem& files) {
       for (const int n : {1, 2, 3}) files.FailWrite(n, 101, "Input/output error");
     },
     1, {10, 10, 10}, {}, "kestran: OVUSERS.DAT: cannot write record 1: Input/output error"},
    {"ATerminationRequestInFlight",
     [](fakes::FaultyFileSystem& files) {
       files.before_write = [](int n) {
         if (n == 2) dosrt::RequestTermination(15);
       };
     },
     128 + 15, {300, 300, 10}, {"ANN", "CY"}, "kestran: stopped by SIGTERM after 4 of 5 users, 2 changed"},
};

INSTANTIATE_TEST_SUITE_P(Ways, BatchedWriteBacks,
                         ::testing::Combine(::testing::Values(fakes::WriteWay::kRing, fakes::WriteWay::kOneByOne),
                                            ::testing::ValuesIn(kCases),
                                            ::testing::Values(Batching::kQuick, Batching::kFullScreenOnAServer)),
                         [](const ::testing::TestParamInfo<std::tuple<fakes::WriteWay, BatchCase, Batching>>& info) {
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  fakes::WritingWayName(std::get<0>(info.param)) +
                                  BatchingName(std::get<2>(info.param));
                         });

// A quick run holds a load's write-backs past it while the lock covers the
// next, as long as there is room for two loads' (416): the five loads' 250
// go in one batch, after one journal block, with the log (its lines made
// from copies of the names) or without. On the full screen, which shows
// each change as it goes, each goes alone; on a file server they go as a
// quick run's do, shown once their batch is back.
class Windows : public DriverTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Windows, HoldTheLoadsWriteBacksInOneBatch) {
  const WindowCase& c = GetParam();
  WriteUsers(EveryFourthAt(10));
  const std::string before = Users();
  sys.files.on_a_file_server = c.on_a_file_server;
  EXPECT_EQ(Run(c.arguments), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(sys.files.batches, c.batches);
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(EveryFourthAt(20))));
  if (std::find(c.arguments.begin(), c.arguments.end(), "/L") != c.arguments.end()) {
    std::string lines;
    for (int i = 0; i < 1000; i += 4) lines += "U" + std::to_string(i) + " was upgraded from 10 to 20.\r\n";
    EXPECT_NE(Log().find("\r\n" + lines + std::string(79, '-')), std::string::npos) << Log();
  }
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(Users(), before);
}

// On a file server the full screen's changes go a batch at a time, of the
// loads one lock covers as long as there is room for another load's (five
// loads and three here, of 208 users, 52 matching), shown once the batch is
// back: by the next load's read the screen (the panel of the latest
// changes, the count) is what a run beside a disk shows there, and the run
// ends on the same screen, log lines and file.
class FullScreenOnAServer : public DriverTest {};

TEST_F(FullScreenOnAServer, ShowsEveryBatchAsARunBesideADiskDoes) {
  const std::vector<User> users = EveryFourthAt(10, -1, 4000);
  std::map<int, std::vector<std::string>> shown[2];  // the screen at the run's n-th read
  std::string logs[2];
  std::string files[2];
  for (const bool server : {false, true}) {
    WriteUsers(users);
    std::filesystem::remove(sys.dir.path() + "/KESTRAN.LOG");
    std::filesystem::remove(sys.dir.path() + "/OVUSERS.JNL");
    sys.files.on_a_file_server = server;
    sys.files.batches.clear();
    int reads = 0;
    std::size_t batches = 0;
    // Beside the disk at every read; on the server at the reads that
    // follow a batch.
    sys.files.before_read = [&](int) {
      ++reads;
      if (server && sys.files.batches.size() == batches) return;
      batches = sys.files.batches.size();
      for (int row = 1; row <= 25; ++row) shown[server][reads].push_back(Row(row));
    };
    EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 0) << dosrt::FailureLine(0);
    sys.files.before_read = nullptr;
    const std::vector<std::size_t> batched = server ? std::vector<std::size_t>{260, 156, 260, 156, 168} : std::vector<std::size_t>(1000, 1);
    EXPECT_EQ(sys.files.batches, batched);
    for (int row = 1; row <= 25; ++row) shown[server][0].push_back(Row(row));
    const std::string log = Log();
    logs[server] = log.substr(log.find(" was upgraded"));
    files[server] = Users();
  }
  EXPECT_EQ(shown[1].size(), 5u) << "the end, and a read after each of the first four batches";
  for (const auto& [read, rows] : shown[1]) EXPECT_EQ(rows, shown[0][read]) << "at read " << read;
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_TRUE(SameRecords(files[1], files[0]));
}

INSTANTIATE_TEST_SUITE_P(Quick, Windows,
                         ::testing::Values(WindowCase{"WithoutTheLog", {"/S=10", "/N=20", "/Q"}, {250}},
                                           WindowCase{"WithTheLog", {"/S=10", "/N=20", "/Q", "/L"}, {250}},
                                           WindowCase{"OnTheFullScreen", {"/S=10", "/N=20"}, std::vector<std::size_t>(250, 1)},
                                           WindowCase{"OnTheFullScreenOfAFileServer", {"/S=10", "/N=20", "/L"}, {250}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class HeldPastTheLoad : public DriverTest {};

// The third load's read fails once (another's lock, a wait): the two loads'
// write-backs held go first, journaled, while their lock is still held;
// after the wait the scan goes on under a new lock and its own batch.
TEST_F(HeldPastTheLoad, AReadThatFailsLetsThemGoFirst) {
  WriteUsers(EveryFourthAt(10));
  const std::string before = Users();
  sys.files.FailRead(3, 5, "Resource temporarily unavailable");
  EXPECT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(sys.files.batches, (std::vector<std::size_t>{104, 146}));
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(EveryFourthAt(20))));
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(Users(), before);
}

// A write of the batch for a record of an earlier load fails (its 30th,
// user 116, in the first load): the run ends naming that record, its level
// as it was, every other write of the batch taken; the journal holds the
// truth, so the run is taken back whole.
TEST_F(HeldPastTheLoad, AFailedWriteOfAnEarlierLoadEndsTheRunNamingItsRecord) {
  WriteUsers(EveryFourthAt(10));
  const std::string before = Users();
  sys.files.FailWrite(30, 101, "Input/output error");
  EXPECT_EQ(Run({"/S=10", "/N=20", "/Q"}), 1);
  EXPECT_EQ(dosrt::FailureLine(1), "kestran: OVUSERS.DAT: cannot write record 117: Input/output error");
  EXPECT_EQ(sys.files.batches, (std::vector<std::size_t>{250}));
  EXPECT_TRUE(SameRecords(Users(), UserFileBytes(EveryFourthAt(20, 116))));
  EXPECT_EQ(Run({"--undo", "/Q"}), 0) << dosrt::FailureLine(0);
  EXPECT_EQ(Users(), before);
}

}  // namespace
}  // namespace kestran::testing_driver
