// A slip in a long option never makes a real run: a word that reads as a
// long option but is none of the program's shows the usage screen, names the
// nearest option, and exits with 1 before anything is opened or changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

struct Slip {
  const char* word;
  const char* line;  // the whole of standard error
};

const Slip kSlips[] = {
    {"--dryrun", "kestran: --dryrun: unknown option (did you mean --dry-run?)\n"},
    {"--DRY-RUN", "kestran: --DRY-RUN: unknown option (did you mean --dry-run?)\n"},
    {"-dry-run", "kestran: -dry-run: unknown option (did you mean --dry-run?)\n"},
    {"--dry_run", "kestran: --dry_run: unknown option (did you mean --dry-run?)\n"},
    {"--dry", "kestran: --dry: unknown option (did you mean --dry-run?)\n"},
    {"--dry-run=", "kestran: --dry-run=: unknown option (did you mean --dry-run?)\n"},
    {"--bakup", "kestran: --bakup: unknown option (did you mean --backup?)\n"},
    {"-backup", "kestran: -backup: unknown option (did you mean --backup?)\n"},
    {"--Backup", "kestran: --Backup: unknown option (did you mean --backup?)\n"},
    {"--directry=.", "kestran: --directry=.: unknown option (did you mean --directory?)\n"},
    {"--quick", "kestran: --quick: unknown option\n"},
    {"--", "kestran: --: unknown option\n"},
};

TEST(UnknownOptions, AreRefusedBeforeAnythingIsOpened) {
  WorkDir dir;
  const std::string users = PlainUserFile({{"ALPHA", 10}, {"BETA", 20}, {"GAMMA", 10}});
  dir.Write("OVUSERS.DAT", users);
  for (const Slip& slip : kSlips) {
    SCOPED_TRACE(slip.word);
    // Wherever it stands, with a log asked for.
    RunResult r = RunKestran(dir.path(), {"/S=10", slip.word, "/N=20", "/L"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, slip.line);
    EXPECT_TRUE(r.OutHas("USAGE:  KESTRAN /S=10 /N=20")) << r.out;
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == users);
    EXPECT_FALSE(dir.Exists("KESTRAN.LOG"));
    EXPECT_FALSE(dir.Exists("OVUSERS.BAK"));
  }
  // Beside a real option too: a dry run with a slip lists nothing.
  RunResult dry = RunKestran(dir.path(), {"--dry-run", "--bakup", "/S=10", "/N=20"});
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_EQ(dry.err, "kestran: --bakup: unknown option (did you mean --backup?)\n");
  EXPECT_TRUE(dry.OutHas("USAGE:  KESTRAN /S=10 /N=20")) << dry.out;
  EXPECT_FALSE(dry.OutHas("would be"));
}

// The DOS grammar keeps its rule: a switch the program does not know, typed
// with a "/" or a single "-", is ignored and the run goes on.
TEST(UnknownOptions, DosSwitchesStillPassUnknown) {
  WorkDir dir;
  const std::string users = PlainUserFile({{"ALPHA", 10}, {"BETA", 20}});
  dir.Write("OVUSERS.DAT", users);
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/X", "-Z", "-dryrun", "/--backup"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.OutHas("2 users were checked!")) << r.out;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(users, 10, 20));
}

}  // namespace
}  // namespace kestran::e2e
