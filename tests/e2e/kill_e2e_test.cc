// Killed at any moment: runs over a large board are ended with SIGKILL, which
// no program can answer, at moments spread over the whole scan. The user
// file always holds a prefix of the changes with no record torn, and the
// change log never names a change that is not in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 60000;
constexpr int kKills = 30;
// The kills are spread over a few test cases, so that they can run side by
// side.
constexpr int kShards = 3;
constexpr double kLimit = 60;

// Every other user of level 10, so the scan writes all the way through.
std::string LargeBoard() {
  std::vector<PlainUser> users;
  users.reserve(kUsers);
  for (int i = 0; i < kUsers; ++i) {
    users.push_back({"U" + std::to_string(i), static_cast<std::int16_t>(i % 2 == 0 ? 10 : 3)});
  }
  return PlainUserFile(users);
}

// The record's level as it stands in the file now.
std::int16_t LevelOnDisk(int fd, int record) {
  unsigned char bytes[2] = {0, 0};
  if (pread(fd, bytes, 2, static_cast<off_t>(record) * kRecord + kLevelAt) != 2) return 0;
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

// A case makes every kShards-th kill of the series, from the one its
// parameter names.
class KilledEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(KilledEndToEnd, AKillAtAnyMomentLeavesAPrefixOfTheChangesAndATrueLog) {
  WorkDir dir;
  const std::string board = LargeBoard();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> match(0, kUsers / 2 - 1);
  int kills = 0, mid_scan = 0;
  for (int kill = GetParam(); kill < kKills; kill += kShards) {
    dir.Write("OVUSERS.DAT", board);
    std::filesystem::remove(dir.PathOf("KESTRAN.LOG"));
    // The moment: once the scan has changed a match chosen at random (the
    // first kill comes as soon as the program takes signals at all).
    const int target = kill == 0 ? -1 : 2 * match(random);
    KestranProcess run(dir.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
    if (target < 0) {
      ASSERT_TRUE(run.WaitUntilCatching(SIGTERM));
    } else {
      const int fd = open(dir.PathOf("OVUSERS.DAT").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      WaitUntil([&] { return LevelOnDisk(fd, target) == 20 || run.Exited(); }, kLimit);
      close(fd);
    }
    run.Signal(SIGKILL);
    RunResult r = run.Wait(kLimit);
    ASSERT_FALSE(r.timed_out);

    const std::string what = "kill " + std::to_string(kill) + " after match record " + std::to_string(target) +
                             " (seed " + std::to_string(seed) + ")";
    std::vector<std::string> changed;
    ASSERT_TRUE(HoldsAPrefixOfTheChanges(board, dir.Read("OVUSERS.DAT"), 10, 20, changed)) << what;
    EXPECT_TRUE(LogNamesTheChanges(LoggedNames(dir.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed,
                                   false))
        << what;
    ++kills;
    if (r.killed_by == SIGKILL && !changed.empty() && changed.size() < kUsers / 2u) ++mid_scan;
  }
  std::cout << "[ KILLS    ] " << kills << " runs killed with SIGKILL, " << mid_scan
            << " of them in the middle of the scan (seed " << seed << "); "
            << (HasFailure() ? "NOT all" : "all") << " left a prefix of the changes and a true log\n";
  RecordProperty("kills", kills);
  RecordProperty("kills_mid_scan", mid_scan);
}

std::string ShardName(const ::testing::TestParamInfo<int>& info) {
  return "Series" + std::to_string(info.param + 1) + "Of" + std::to_string(kShards);
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledEndToEnd, ::testing::Range(0, kShards), ShardName);

}  // namespace
}  // namespace kestran::e2e
