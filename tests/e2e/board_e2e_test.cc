// kestran beside a running board: worker processes that lock users' records,
// read them, count in them and write them back, while a run changes levels
// in the same file. After every round no increment of the board is lost,
// every user the board raised to a third level stays there, and the change
// log names exactly the users whose level on disk went from the old to the
// new one.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "fakes/other_process_locks.h"
#include "rigs.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

const std::string kChangeTail = " was upgraded from 10 to 20.";

struct SoakCase {
  const char* name;
  int users;
  int rounds;
  const char* workers;
  bool ofd_locks;
  bool on_terminal;
};

// What one round broke; empty when it held.
struct RoundFaults {
  long lost_increments = 0, users_with_lost_increments = 0;
  long raised_not_kept = 0, other_bytes_changed = 0, wrong_levels = 0;
  bool log_is_disk = true;
  std::size_t logged = 0, on_disk = 0;
  std::string Text() const {
    std::ostringstream text;
    if (lost_increments != 0) {
      text << lost_increments << " increments of " << users_with_lost_increments << " users lost; ";
    }
    if (raised_not_kept != 0) text << raised_not_kept << " raised users not at level 30; ";
    if (wrong_levels != 0) text << wrong_levels << " users at a level no one gave them; ";
    if (other_bytes_changed != 0) text << other_bytes_changed << " records changed beyond level and counter; ";
    if (!log_is_disk) text << "the log names " << logged << " users, " << on_disk << " went from 10 to 20 on disk; ";
    return text.str();
  }
};

// The users the log's change lines name, in order: every line that ends in
// the change's words, also one with an empty name (a board may hold such).
std::vector<std::string> LoggedUsers(const std::string& log) {
  std::vector<std::string> names;
  for (const std::string& line : CrLfLines(log)) {
    if (line.size() >= kChangeTail.size() && line.compare(line.size() - kChangeTail.size(), kChangeTail.size(), kChangeTail) == 0) {
      names.push_back(line.substr(0, line.size() - kChangeTail.size()));
    }
  }
  return names;
}

// Checks a round's file against the file it started from, the board's
// journal and the run's log. A run that stopped at record `stop_at` left the
// users from there on at their level.
RoundFaults Check(const std::string& before, const std::string& after, const BoardJournal& journal,
                  const std::string& log, std::size_t stop_at = std::string::npos) {
  RoundFaults faults;
  std::vector<bool> raised(before.size() / kRecord, false);
  for (long user : journal.raised) raised[static_cast<std::size_t>(user)] = true;
  std::vector<std::string> changed;
  for (std::size_t r = 0; r < before.size() / kRecord; ++r) {
    auto it = journal.increments.find(static_cast<long>(r));
    const std::uint32_t expected = CounterOf(before, r) + static_cast<std::uint32_t>(it == journal.increments.end() ? 0 : it->second);
    if (CounterOf(after, r) != expected) {
      ++faults.users_with_lost_increments;
      faults.lost_increments += static_cast<std::uint32_t>(expected - CounterOf(after, r));
    }
    const std::int16_t was = LevelOf(before, r), is = LevelOf(after, r);
    if (raised[r] && is != 30) ++faults.raised_not_kept;
    const std::int16_t given = r < stop_at ? 20 : 10;
    const bool level_right = was == 10 ? (is == (raised[r] ? 30 : given)) : is == was;
    if (!level_right && !(raised[r] && is != 30)) ++faults.wrong_levels;
    if (was == 10 && is == 20) changed.push_back(NameOf(after, r));
    const std::size_t at = r * kRecord;
    const bool rest_same = after.compare(at, kLevelAt, before, at, kLevelAt) == 0 &&
                           after.compare(at + kLevelAt + 2, kCounterAt - kLevelAt - 2, before, at + kLevelAt + 2,
                                         kCounterAt - kLevelAt - 2) == 0 &&
                           after.compare(at + kCounterAt + 4, kRecord - kCounterAt - 4, before,
                                         at + kCounterAt + 4, kRecord - kCounterAt - 4) == 0;
    if (!rest_same) ++faults.other_bytes_changed;
  }
  std::vector<std::string> logged = LoggedUsers(log);
  std::sort(logged.begin(), logged.end());
  std::sort(changed.begin(), changed.end());
  faults.log_is_disk = logged == changed;
  faults.logged = logged.size();
  faults.on_disk = changed.size();
  return faults;
}

class BesideABoard : public ::testing::TestWithParam<SoakCase> {
 protected:
  WorkDir dir_;
};

TEST_P(BesideABoard, NoUpdateIsLostAndTheLogIsTheDisk) {
  const SoakCase& c = GetParam();
  // Each caller looks at a record for a millisecond under its lock, so the
  // scan meets the board's locks in a few blocks of every run.
  std::vector<std::string> board_options = {std::string("--workers=") + c.workers, "--think=1000"};
  if (c.ofd_locks) board_options.push_back("--ofd");
  int failed_rounds = 0;
  for (int round = 1; round <= c.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(RunSampleTool(dir_.path(), {"--force", "OVUSERS.DAT", std::to_string(c.users), std::to_string(round)}).exit_code, 0);
    std::filesystem::remove(dir_.PathOf("KESTRAN.LOG"));
    const std::string before = dir_.Read("OVUSERS.DAT");

    std::vector<std::string> options = board_options;
    options.push_back("--seed=" + std::to_string(round));
    Board board(dir_.PathOf("OVUSERS.DAT"), options);
    ASSERT_TRUE(board.WaitReady());
    int exit_code;
    if (c.on_terminal) {
      exit_code = RunOnTerminal(dir_.path(), {"/S=10", "/N=20", "/L"}).exit_code;
    } else {
      exit_code = RunKestran(dir_.path(), {"/S=10", "/N=20", "/L", "/Q"}).exit_code;
    }
    const BoardJournal journal = board.Stop();
    ASSERT_TRUE(journal.whole);
    ASSERT_EQ(exit_code, 0);

    const RoundFaults faults = Check(before, dir_.Read("OVUSERS.DAT"), journal, dir_.Read("KESTRAN.LOG"));
    const std::string text = faults.Text();
    EXPECT_EQ(text, "");
    failed_rounds += !text.empty();
  }
  EXPECT_EQ(failed_rounds, 0) << "of " << c.rounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(
    Soak, BesideABoard,
    ::testing::Values(SoakCase{"WriteLocks", 100'000, 4, "write:4", false, false},
                      SoakCase{"ReadThenUpgrade", 100'000, 4, "write:1,upgrade:3,read:1,raise:1", false, false},
                      SoakCase{"OpenFileLocks", 100'000, 4, "write:2,upgrade:2,read:1,raise:1", true, false},
                      SoakCase{"OnATerminal", 100'000, 3, "write:1,upgrade:2,read:1,raise:1", false, true},
                      SoakCase{"MillionUsers", 1'000'000, 2, "write:1,upgrade:2,read:1,raise:1", false, false}),
    [](const ::testing::TestParamInfo<SoakCase>& info) { return std::string(info.param.name); });

// A board that keeps one user's record locked past the engine's time-out:
// the run ends there as a fatal run-time error, and still no increment is
// lost, every user before that block is changed, none from it on, and the
// log names exactly the changes on disk.
TEST(BesideABoardThatHoldsARecord, TheRunEndsThereAndNothingIsLost) {
  constexpr long kHeld = 60'000;
  constexpr std::size_t kBlock = 65520 / kRecord;
  WorkDir dir;
  ASSERT_EQ(RunSampleTool(dir.path(), {"OVUSERS.DAT", "100000", "7"}).exit_code, 0);
  const std::string before = dir.Read("OVUSERS.DAT");
  Board board(dir.PathOf("OVUSERS.DAT"),
              {"--workers=write:1,upgrade:1,raise:1,hold:1", "--hold=" + std::to_string(kHeld), "--think=1000"});
  ASSERT_TRUE(board.WaitReady());
  ASSERT_TRUE(WaitUntil([&] { return !fakes::OtherProcessCanLock(dir.PathOf("OVUSERS.DAT"), F_RDLCK, kHeld * kRecord, kRecord); }, 10))
      << "the board's hold on the record";
  const RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/L", "/Q"});
  const BoardJournal journal = board.Stop();
  ASSERT_TRUE(journal.whole);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_NE(r.err.find("run-time error 5"), std::string::npos) << r.err;
  const RoundFaults faults =
      Check(before, dir.Read("OVUSERS.DAT"), journal, dir.Read("KESTRAN.LOG"), kHeld / kBlock * kBlock);
  EXPECT_EQ(faults.Text(), "");
  EXPECT_NE(dir.Read("KESTRAN.LOG").find("Stopped after "), std::string::npos);
}

}  // namespace
}  // namespace kestran::e2e
