// The journal's bytes read back: blocks whole or passed over (a torn block
// between two sound ones), the changes of one run as its last mention of
// each record has them, the run a taking-back takes back, and a journal past
// its bound moved aside whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/journal_bound.h"
#include "driver/journal_format.h"
#include "driver/journal_reader.h"
#include "driver_fixture.h"
#include "dosrt/failure_note.h"
#include "platform/result_codes.h"
#include "fakes/test_services.h"
#include "platform/services.h"
#include "userfile/user_record.h"

namespace kestran::testing_driver {
namespace {

using namespace driver::journal;

std::string BlockOf(std::uint64_t run, std::uint32_t sequence, const std::function<void(BlockWriter&)>& entries) {
  BlockWriter writer;
  writer.Begin(run, sequence);
  entries(writer);
  std::size_t count = 0;
  const std::uint8_t* bytes = writer.Finish(count);
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

// A counted name as a record holds it.
std::string Counted(const std::string& name) { return std::string(1, static_cast<char>(name.size())) + name; }
const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

RunStart StartOf(RunKind kind, std::uint64_t takes_back = 0) {
  RunStart start;
  start.kind = kind;
  start.takes_back = takes_back;
  start.old_level = 10;
  start.new_level = 20;
  start.old_text = "10";
  start.new_text = "20";
  start.file = {2049, 1234, 315000};
  start.record_length = 315;
  return start;
}

class JournalFile : public ::testing::Test {
 protected:
  // The journal as written, open for reading.
  int Open(const std::string& bytes) {
    sys.dir.Write("OVUSERS.JNL", bytes);
    int handle = -1;
    EXPECT_EQ(platform::Sys().files->Open("OVUSERS.JNL", 0, handle), 0);
    return handle;
  }
  fakes::TestServices sys;
};

TEST_F(JournalFile, ATornBlockIsPassedOverAndTheRunsAroundItRead) {
  const std::string ann = Counted("ANN"), bob = Counted("BOB"), cy = Counted("CY");
  const std::string first = BlockOf(7, 0, [&](BlockWriter& w) {
    w.Start(StartOf(RunKind::kRun));
    w.Change(3, Bytes(ann));
    w.Change(9, Bytes(bob));
  });
  const std::string torn = BlockOf(7, 1, [&](BlockWriter& w) { w.Change(12, Bytes(cy)); });
  // The next run's block, after the killed run's half-written one; then a
  // later mention of record 9 by the first run (read again after a wait)
  // and a change it did not make after all.
  const std::string second = BlockOf(8, 0, [&](BlockWriter& w) {
    w.Start(StartOf(RunKind::kTakingBack, 7));
    w.End({EndHow::kDone, 0, 1, 12});
  });
  const std::string later = BlockOf(7, 2, [&](BlockWriter& w) {
    w.Change(9, Bytes(Counted("BOBBY")));
    w.NotMade(3);
  });
  const int handle = Open(first + torn.substr(0, torn.size() / 2) + second + later);

  Runs runs;
  ASSERT_EQ(ReadRuns(handle, runs), 0);
  EXPECT_TRUE(runs.scan.torn);
  ASSERT_EQ(runs.runs.size(), 2u);
  EXPECT_EQ(runs.runs[0].id, 7u);
  EXPECT_TRUE(runs.runs[0].started);
  EXPECT_FALSE(runs.runs[0].ended);
  EXPECT_EQ(runs.runs[0].start.file.inode, 1234u);
  EXPECT_EQ(runs.runs[0].next_sequence, 3u);
  EXPECT_TRUE(runs.runs[1].ended);
  EXPECT_EQ(runs.runs[1].start.takes_back, 7u);

  std::vector<JournaledChange> changes;
  ASSERT_EQ(ReadChanges(handle, 7, changes), 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].record, 9u);
  EXPECT_EQ(changes[0].name, "BOBBY");
  // The first run is taken back by a finished taking-back: none is left.
  EXPECT_EQ(LatestToTakeBack(runs), nullptr);

  std::vector<std::uint8_t> last;
  Block block;
  ASSERT_TRUE(LastBlock(handle, last, block));
  EXPECT_EQ(block.run, 7u);
  EXPECT_EQ(block.sequence, 2u);
  platform::Sys().files->Close(handle);
}

// Newest first, past every run a finished taking-back took back; one that
// stopped part-way leaves its run to be taken back again.
TEST_F(JournalFile, TheRunToTakeBackIsTheLatestNotTakenBackWhole) {
  const std::string name = Counted("ANN");
  auto run = [&](std::uint64_t id) {
    return BlockOf(id, 0, [&](BlockWriter& w) {
      w.Start(StartOf(RunKind::kRun));
      w.Change(1, Bytes(name));
      w.End({EndHow::kDone, 0, 1, 0});
    });
  };
  auto taking_back = [&](std::uint64_t id, std::uint64_t of, EndHow how) {
    return BlockOf(id, 0, [&](BlockWriter& w) {
      w.Start(StartOf(RunKind::kTakingBack, of));
      w.End({how, 0, 1, 0});
    });
  };
  struct Case {
    std::string journal;
    std::uint64_t expected;  // 0: none
  };
  const Case cases[] = {
      {run(1) + run(2), 2},
      {run(1) + run(2) + taking_back(3, 2, EndHow::kDone), 1},
      {run(1) + run(2) + taking_back(3, 2, EndHow::kStopped), 2},
      {run(1) + run(2) + taking_back(3, 2, EndHow::kDone) + taking_back(4, 1, EndHow::kDone), 0},
      {run(1) + BlockOf(2, 0, [](BlockWriter& w) { w.Start(StartOf(RunKind::kRun)); }), 1},
  };
  for (const Case& c : cases) {
    const int handle = Open(c.journal);
    Runs runs;
    ASSERT_EQ(ReadRuns(handle, runs), 0);
    const RunSummary* latest = LatestToTakeBack(runs);
    EXPECT_EQ(latest == nullptr ? 0 : latest->id, c.expected);
    platform::Sys().files->Close(handle);
  }
}

// Past the bound the journal goes aside whole as the older journal, in the
// place of an older one, and the run goes on with a new, empty one.
TEST_F(JournalFile, AJournalPastItsBoundIsMovedAsideWhole) {
  sys.dir.Write("OVUSERS.JN1", "an older journal");
  sys.dir.Write("OVUSERS.DAT", "");
  int like = -1;
  ASSERT_EQ(platform::Sys().files->Open("OVUSERS.DAT", 0, like), 0);
  int handle = Open(std::string(100, 'x'));
  std::filesystem::resize_file(sys.dir.path() + "/OVUSERS.JNL", driver::kJournalBound + 1);
  ASSERT_EQ(driver::KeepJournalInBound("OVUSERS.JNL", like, handle), 0);
  EXPECT_EQ(std::filesystem::file_size(sys.dir.path() + "/OVUSERS.JN1"), driver::kJournalBound + 1);
  EXPECT_EQ(std::filesystem::file_size(sys.dir.path() + "/OVUSERS.JNL"), 0u);
  std::int64_t size = -1;
  EXPECT_EQ(platform::Sys().files->Size(handle, size), 0);
  EXPECT_EQ(size, 0);
  platform::Sys().files->Close(handle);
  platform::Sys().files->Close(like);
  EXPECT_EQ(driver::OlderJournalName("ovusers.jnl"), "ovusers.jn1");
}

}  // namespace
}  // namespace kestran::testing_driver

namespace kestran::testing_driver {
namespace {

// A write-back of a taking-back that fails (EIO on the third) ends it on the
// error screen as a run's would; the journal still names what is left, and
// the next --undo finishes the job. In quick mode the load's take-backs go
// as one batch, so ED's, after the failed one, went too; on the full screen
// each goes alone, and the taking-back ends before ED's.
struct TakingBackFault {
  const char* name;
  std::vector<std::string> arguments;
  std::int16_t ed_after;
};

class FailedTakeBacks : public DriverTest, public ::testing::WithParamInterface<TakingBackFault> {};

TEST_P(FailedTakeBacks, AFailedWriteBackIsFinishedByTheNextTakingBack) {
  const TakingBackFault& c = GetParam();
  const std::vector<User> users = {{"ANN", 10}, {"BOB", 3}, {"CY", 10}, {"DI", 10}, {"ED", 10}};
  WriteUsers(users);
  const std::string before = Users();
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  const int writes = sys.files.writes;
  sys.files.FailWrite(writes + 3, platform::dos::kWriteFault, "Input/output error");
  EXPECT_EQ(Run(c.arguments), 1);
  EXPECT_EQ(Row(6), "An error occurred writing OVUSERS.DAT!");
  EXPECT_EQ(dosrt::FailureLine(1), "kestran: OVUSERS.DAT: cannot write record 4: Input/output error");
  EXPECT_TRUE(
      SameRecords(Users(), UserFileBytes({{"ANN", 10}, {"BOB", 3}, {"CY", 10}, {"DI", 20}, {"ED", c.ed_after}})));
  EXPECT_EQ(Run({"--undo", "/Q"}), 0);
  EXPECT_TRUE(SameRecords(Users(), before));
  EXPECT_EQ(Run({"--undo", "/Q"}), 1);
  EXPECT_EQ(Row(6), "Nothing to take back in OVUSERS.JNL!");
}

INSTANTIATE_TEST_SUITE_P(Screens, FailedTakeBacks,
                         ::testing::Values(TakingBackFault{"Quick", {"--undo", "/Q"}, 10},
                                           TakingBackFault{"OnTheFullScreen", {"--undo"}, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

class TakingBackFaults : public DriverTest {};

// A run whose journal ends with a finished run opens the user file once,
// for itself: the look for an unfinished run's changes opens it only when
// there is one (on a file server every open is several round trips).
TEST_F(TakingBackFaults, TheUserFileIsOpenedOnceAfterAFinishedRun) {
  WriteUsers({{"ANN", 10}, {"BOB", 3}, {"CY", 10}});
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  int opens = 0;
  sys.files.before_open = [&](std::string_view name) { opens += name == "OVUSERS.DAT" ? 1 : 0; };
  EXPECT_EQ(Run({"/S=20", "/N=10", "/Q"}), 0);
  sys.files.before_open = nullptr;
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace kestran::testing_driver
