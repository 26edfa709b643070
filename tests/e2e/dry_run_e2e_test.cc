// A dry run on the built program: the user file is only read, the list on
// standard output is exact, nothing else is written, and its ends are a real
// run's.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "system_call_trace.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 20;

class DryRun : public ::testing::Test {
 protected:
  RunResult Dry(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--dry-run"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return KestranProcess(dir_.path(), all, BareStart()).Wait(kLimit);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  WorkDir dir_;
};

TEST_F(DryRun, ListsTheUsersWhoWouldChangeAndChangesNothing) {
  // Names with a tab, control bytes and code page 437 letters: every byte is
  // its glyph, so the tabs between the fields stay the only tabs.
  const std::string board = PlainUserFile({{"ANN", 10},
                                           {"BOB", 11},
                                           {std::string("J\x84RG\tM\x01") + '\x7F', 10},
                                           {"", 10},
                                           {"CY", -10}});
  dir_.Write("OVUSERS.DAT", board);
  RunResult r = Dry({"/S=010", "/N=20", "/L"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "1\tANN\t010\t20\n"
            "3\tJäRG○M☺⌂\t010\t20\n"
            "4\t\t010\t20\n"
            "3 of 5 users would be upgraded from 010 to 20.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), board);
  EXPECT_EQ(Files(), std::vector<std::string>{"OVUSERS.DAT"}) << "no log, no error log";
}

TEST_F(DryRun, WordsTheDirectionAsARealRunDoes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string last_line;
  };
  const Case cases[] = {
      {{"/S=20", "/N=10"}, "0 of 2 users would be downgraded from 20 to 10.\n"},
      {{"/S=11", "/N=11"}, "1 of 2 users would be downgraded from 11 to 11.\n"},
      {{"/S=-10", "/N=0", "/Q"}, "0 of 2 users would be upgraded from -10 to 0.\n"},
      {{"/S=10", "/N=0"}, "1 of 2 users would be downgraded from 10 to 0.\n"},
  };
  dir_.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}, {"BOB", 11}}));
  for (const Case& c : cases) {
    RunResult r = Dry(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << c.last_line;
    const std::size_t at = r.out.rfind('\n', r.out.size() - 2);
    EXPECT_EQ(at == std::string::npos ? r.out : r.out.substr(at + 1), c.last_line);
  }
}

TEST_F(DryRun, EndsAsARealRunWould) {
  // A missing user file, a usage screen that was asked for, levels that ask
  // for nothing.
  RunResult missing = Dry({"/S=10", "/N=20"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "kestran: OVUSERS.DAT: not found in " + std::filesystem::canonical(dir_.path()).string() +
                             ": No such file or directory\n");

  dir_.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}}));
  RunResult usage = Dry({"/?"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_TRUE(usage.OutHas("USAGE:  KESTRAN /S=10 /N=20")) << "the usage screen is the answer: " << usage.out;
  EXPECT_EQ(usage.err, "");

  RunResult zero = Dry({"/S=0", "/N=0"});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_EQ(zero.err, "kestran: both levels are 0: nothing to change\n");

  RunResult one = Dry({"/S=10"});
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_TRUE(one.OutHas("USAGE:  KESTRAN /S=10 /N=20")) << one.out;
  EXPECT_EQ(one.err, "kestran: /N= is missing: both levels are required (/N=0 gives level 0)\n");
}

// A reader that has seen enough and goes away (head -1) is not a failure:
// the list stops, and the run ends with 0 and nothing on standard error.
TEST_F(DryRun, AReaderThatGoesAwayEndsTheListQuietly) {
  // Far more list than a pipe holds, so the writes outlast the reader.
  ASSERT_EQ(RunSampleTool(dir_.path(), {"OVUSERS.DAT", "30000", "1"}).exit_code, 0);
  const std::string board = dir_.Read("OVUSERS.DAT");
  ASSERT_GT(CountLevel(board, 10), 5000u);
  RunResult r = Process("/bin/bash",
                        {"-c", "\"$0\" --dry-run /S=10 /N=20 | head -1; exit \"${PIPESTATUS[0]}\"", KESTRAN_BINARY},
                        dir_.path(), BareStart())
                    .Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), board);
}

TEST_F(DryRun, AFileHeldForWritingIsWaitedForAndThenRefused) {
  const std::string board = PlainUserFile({{"ANN", 10}});
  dir_.Write("OVUSERS.DAT", board);
  {
    // A run that writes holds the file; a reader waits for it like any run.
    int fd = open(dir_.PathOf("OVUSERS.DAT").c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    RunResult held = Dry({"/S=10", "/N=20"});
    close(fd);
    EXPECT_EQ(held.exit_code, 1);
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(held.err,
              "kestran: waiting for OVUSERS.DAT, held by another program... (up to 5 s)\n"
              "kestran: OVUSERS.DAT: cannot open for reading: held by another process (flock) for 5 s\n");
    EXPECT_GE(held.seconds, 4.5);
  }
  {
    // Another reader shares the file; so does a file nobody may write.
    int fd = open(dir_.PathOf("OVUSERS.DAT").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    std::filesystem::permissions(dir_.PathOf("OVUSERS.DAT"), std::filesystem::perms::owner_read);
    RunResult shared = Dry({"/S=10", "/N=20"});
    close(fd);
    EXPECT_EQ(shared.exit_code, 0);
    EXPECT_EQ(shared.out, "1\tANN\t10\t20\n1 of 1 users would be upgraded from 10 to 20.\n");
    EXPECT_LT(shared.seconds, 4.0);
  }
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), board);
}

// The dry run reads the file under shared locks, each covering several
// loads ahead: about a quarter of a lock call per load, and none refused.
TEST_F(DryRun, TakesReadLocksAheadAndNoneFails) {
  const TraceSupport support = CheckTracing();
  if (!support.usable) GTEST_SKIP() << support.reason;
  constexpr int kUsers = 30000;  // 145 loads of 208 users
  std::vector<PlainUser> users;
  for (int i = 0; i < kUsers; ++i) users.push_back({"U" + std::to_string(i), static_cast<std::int16_t>(i % 50 == 0 ? 10 : 3)});
  dir_.Write("OVUSERS.DAT", PlainUserFile(users));
  WorkDir trace_dir;
  const std::string trace_path = trace_dir.PathOf("trace");
  StartOptions options = BareStart();
  options.environment_changes.push_back("ASAN_OPTIONS=detect_leaks=0");
  const RunResult r = Process(StracePath(), {"-qq", "-y", "-e", "trace=fcntl", "-o", trace_path, KESTRAN_BINARY,
                                             "--dry-run", "/S=10", "/N=20"},
                              dir_.path(), options)
                          .Wait(kLimit);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int locks = 0, failed = 0;
  for (const TracedCall& call : CallsOnDirectory(ReadWholeFile(trace_path), std::filesystem::canonical(dir_.path()))) {
    if (call.line.find("F_OFD_SETLK") == std::string::npos || !NamesFile(call, "OVUSERS.DAT")) continue;
    ++locks;
    if (call.line.find("= -1") != std::string::npos) ++failed;
  }
  constexpr int kLoads = (kUsers + 207) / 208;
  EXPECT_EQ(failed, 0);
  EXPECT_LE(locks, kLoads / 3) << locks << " lock calls for " << kLoads << " loads";
}

}  // namespace
}  // namespace kestran::e2e
