// Whole runs that take their levels from the switches in the forms users
// write them: switch files with any line end, all switches in one shell
// word, and level values that are numbers or are not. The user file is
// compared byte for byte after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

const std::vector<PlainUser> kUsers = {{"ADA", 10}, {"BOB", 0}, {"CY", 20}, {"DI", 10}, {"ED", -5}};
const std::string kUsageRow = "USAGE:  KESTRAN /S=10 /N=20 [/L or /LOG= /Q]";

// What a run should have done: changed one level to another and ended with
// 0, or refused with the usage screen and touched nothing.
struct Outcome {
  bool refused;
  std::int16_t from = 0;
  std::int16_t to = 0;
};
const Outcome kUsage{true};
Outcome Changes(std::int16_t from, std::int16_t to) { return Outcome{false, from, to}; }

class Switches : public ::testing::Test {
 protected:
  void Expect(const std::vector<std::string>& arguments, const Outcome& outcome) {
    const std::string before = PlainUserFile(kUsers);
    dir.Write("OVUSERS.DAT", before);
    RunResult r = RunKestran(dir.path(), arguments);
    if (outcome.refused) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.Row(6), kUsageRow) << r.out;
      EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, outcome.from, outcome.to))
          << "levels now " << LevelOf(dir.Read("OVUSERS.DAT"), 0) << " " << LevelOf(dir.Read("OVUSERS.DAT"), 1);
    }
    EXPECT_FALSE(dir.Exists("KESTRAN.LOG"));
    EXPECT_FALSE(dir.Exists("MORVETIX.ERR"));
  }
  WorkDir dir;
};

TEST_F(Switches, SwitchFilesWithAnyLineEnd) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"CR LF", "/S=10\r\n/N=20\r\n"},
      {"LF", "/S=10\n/N=20\n"},
      {"CR", "/S=10\r/N=20\r"},
      {"mixed", "/Q\r\n/S=10\n/N=20\r"},
      {"one line, LF", "/S=10 /N=20\n"},
      {"trailing tab", "/S=10\t\n/N=20\t\r\n"},
      {"trailing blanks and controls", "/S=10 \x01\n/N=20\x7f"},
      {"no line end at all", "/S=10\n/N=20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("ARGS.TXT", c.bytes);
    Expect({"/CmdLine=ARGS.TXT"}, Changes(10, 20));
  }
}

TEST_F(Switches, ArgumentFormsOfTheCommandTail) {
  struct Case {
    std::vector<std::string> arguments;
    Outcome outcome;
  };
  const Case cases[] = {
      {{"/S=10", "/N=20"}, Changes(10, 20)},
      // All switches in one word, as "$OPTS" in a script gives them.
      {{"/S=10 /N=20"}, Changes(10, 20)},
      {{"/S=10\t/N=20"}, Changes(10, 20)},
      {{"-s=10 -n=20 /q"}, Changes(10, 20)},
      {{" /S=10  /N=20 "}, Changes(10, 20)},
      {{"/S=10 /N=20", "/Q"}, Changes(10, 20)},
      {{"/Q", "/S=20 -N=10"}, Changes(20, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Expect(c.arguments, c.outcome);
  }
}

TEST_F(Switches, ASingleSwitchWithABlankKeepsItsValueWhole) {
  const std::string before = PlainUserFile(kUsers);
  dir.Write("OVUSERS.DAT", before);
  RunResult r = RunKestran(dir.path(), {"/S=10 /N=20", "/LOG=run log.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
  EXPECT_NE(dir.Read("run log.txt").find("ADA was upgraded from 10 to 20.\r\n"), std::string::npos);
}

TEST_F(Switches, LevelValues) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Outcome outcome;
  };
  const Case cases[] = {
      {"valid", {"/S=10", "/N=20"}, Changes(10, 20)},
      {"negative", {"/S=-5", "/N=7"}, Changes(-5, 7)},
      {"hexadecimal", {"/S=$A", "/N=$14"}, Changes(10, 20)},
      {"blank after the separator", {"/S= 10", "/N=20"}, Changes(10, 20)},
      {"only the low 16 bits count", {"/S=65546", "/N=20"}, Changes(10, 20)},
      {"level 0 typed", {"/S=10", "/N=0"}, Changes(10, 0)},
      {"old level 0 typed", {"/S=0", "/N=5"}, Changes(0, 5)},
      {"empty", {"/S=10", "/N="}, kUsage},
      {"empty old level", {"/S=", "/N=20"}, kUsage},
      {"no separator, blank", {"/S=10", "-n", "20"}, kUsage},
      {"no separator, blank, both", {"-s", "10", "-n", "20"}, kUsage},
      {"trailing letter", {"/S=10", "/N=2O"}, kUsage},
      {"trailing letters", {"/S=10", "/N=20abc"}, kUsage},
      {"lone plus", {"/S=10", "/N=+"}, kUsage},
      {"lone minus", {"/S=10", "/N=-"}, kUsage},
      {"lone dollar", {"/S=$", "/N=20"}, kUsage},
      {"decimal overflow", {"/S=10", "/N=2147483648"}, kUsage},
      {"hexadecimal overflow", {"/S=$100000000", "/N=20"}, kUsage},
      {"with a log asked for", {"/S=10", "/N=x", "/L"}, kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expect(c.arguments, c.outcome);
  }
}

// Both levels must be typed: a run with one of them alone is refused before
// it opens anything (the log of /L is not created), however the switches
// come, from the command line or a switch file.
TEST_F(Switches, OneLevelAloneIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* switch_file = nullptr;
  };
  const Case cases[] = {
      {"old level alone", {"/S=10"}},
      {"new level alone", {"/N=5"}},
      {"old level 0 alone", {"/S=0"}},
      {"old level alone, after other switches", {"/L", "/Q", "/S=10"}},
      {"new level alone, before other switches", {"-n:5", "/L"}},
      {"old level in the switch file", {"/CmdLine=ARGS.TXT", "/L"}, "/S=10\r\n"},
      {"new level in the switch file", {"/L", "/CmdLine=ARGS.TXT"}, "/Q\r\n/N=5\r\n"},
      {"old level typed, nothing in the switch file", {"/S=10", "/CmdLine=ARGS.TXT"}, "/L\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.switch_file != nullptr) dir.Write("ARGS.TXT", c.switch_file);
    Expect(c.arguments, kUsage);
  }
}

}  // namespace
}  // namespace kestran::e2e
