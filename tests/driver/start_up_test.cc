// The frame of a run: help, the user file check, the settings, the exits.
#include <sys/xattr.h>

#include <new>
#include <string>


#include "driver_fixture.h"
#include "screen/screen.h"

namespace kestran::testing_driver {
namespace {

constexpr std::uint8_t kWhiteOnBlack = 0x0F;
constexpr std::uint8_t kBlinkingLightRed = 0x8C;

const std::vector<std::pair<int, std::string>> kUsageRows = {
    {6, "USAGE:  KESTRAN /S=10 /N=20 [/L or /LOG= /Q]"},
    {8, "        /S=   is the Security Level to be checked."},
    {9, "        /N=   is the New Security Level to change these users to."},
    {10, "        /L    enables logging all changes to KESTRAN.LOG."},
    {11, "        /LOG= specifies the name of the log file."},
    {12, "        /Q    enables Quick Mode and turns off the fancy screen displays."},
    {14, "/S= & /N= are required."},
    {15, "/L is optional and if omitted, no logging will be performed."},
    {16, "/LOG: can be used instead of /L to specify an alternate log file name."},
};

class StartUp : public DriverTest {
 protected:
  void ExpectUsageScreen() {
    for (int row = 5; row <= 25; ++row) {
      std::string expected;
      for (const auto& [r, text] : kUsageRows) {
        if (r == row) expected = text;
      }
      EXPECT_EQ(Row(row), expected) << "row " << row;
      EXPECT_TRUE(SpanIs(1, row, 80, kWhiteOnBlack)) << "row " << row;
    }
    EXPECT_EQ(Text(5, 2, 31), "Adjust Orvandel Security Levels");  // the title box stays
    EXPECT_EQ(sys.screen.cursor_column, 1);
    EXPECT_EQ(sys.screen.cursor_row, 17);
    EXPECT_TRUE(sys.screen.cursor_visible);
    EXPECT_EQ(sys.screen.text_attribute, 0x07);
  }

  void ExpectErrorScreen(const std::string& message) {
    EXPECT_EQ(Row(6), message);
    EXPECT_TRUE(SpanIs(1, 6, static_cast<int>(message.size()), kBlinkingLightRed));
    for (int row = 5; row <= 25; ++row) {
      if (row != 6) {
        EXPECT_EQ(Row(row), "") << "row " << row;
      }
    }
    EXPECT_EQ(Text(5, 2, 31), "Adjust Orvandel Security Levels");
    // The bell's line end leaves the cursor at column 1 of row 9.
    EXPECT_EQ(sys.screen.cursor_column, 1);
    EXPECT_EQ(sys.screen.cursor_row, 9);
    EXPECT_TRUE(sys.screen.cursor_visible);
    EXPECT_GE(sys.display.bells, 1);
  }
};

TEST_F(StartUp, NoSwitchesWithUserFileShowsUsage) {
  WriteUsers({{"A", 10}});
  EXPECT_EQ(Run({}), 1);
  ExpectUsageScreen();
  EXPECT_EQ(sys.display.ends, 1);
}

TEST_F(StartUp, NoSwitchesWithoutUserFileIsMissingFile) {
  EXPECT_EQ(Run({}), 1);
  ExpectErrorScreen("Unable to find OVUSERS.DAT!");
}

TEST_F(StartUp, HelpWinsOverValidLevelsWithoutLookingForTheFile) {
  for (const char* help : {"/?", "/H", "-h"}) {
    SCOPED_TRACE(help);
    // No user file: help is answered before the file is looked for.
    EXPECT_EQ(Run({"/S=10", "/N=20", "/L", help}), 1);
    ExpectUsageScreen();
    EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
  }
}

TEST_F(StartUp, BothLevelsZeroShowUsage) {
  WriteUsers({{"A", 0}});
  const std::vector<std::vector<std::string>> cases = {
      {"/S=0", "/N=0"}, {"/S=abc", "/N=0"}, {"/S=65536"}, {"/Q", "/L"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(Run(arguments), 1);
    ExpectUsageScreen();
    EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
  }
  EXPECT_EQ(Users(), UserFileBytes({{"A", 0}}));
}

// A level left out is not taken as 0: the usage screen, before any file is
// opened (the log of /L included).
TEST_F(StartUp, OneLevelAloneShowsUsageBeforeAnythingIsOpened) {
  WriteUsers({{"A", 0}, {"B", 10}});
  for (const char* alone : {"/S=10", "/N=5", "/S=0", "-n:0"}) {
    SCOPED_TRACE(alone);
    sys.files.opens = 0;
    EXPECT_EQ(Run({alone, "/L"}), 1);
    ExpectUsageScreen();
    EXPECT_EQ(sys.files.opens, 0);
    EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
  }
  EXPECT_EQ(Users(), UserFileBytes({{"A", 0}, {"B", 10}}));
}

TEST_F(StartUp, HiddenUserFileIsNotFound) {
  WriteUsers({{"A", 10}});
  const std::string path = sys.dir.path() + "/OVUSERS.DAT";
  if (setxattr(path.c_str(), "user.DOSATTRIB", "0x02", 4, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 1);
  ExpectErrorScreen("Unable to find OVUSERS.DAT!");
  EXPECT_EQ(Users(), UserFileBytes({{"A", 10}}));
}

TEST_F(StartUp, UserFileNameMatchesWithoutRegardToCase) {
  sys.dir.Write("ovusers.dat", UserFileBytes({{"A", 10}}));
  EXPECT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(LevelAt(sys.dir.Read("ovusers.dat"), 0), 20);
}

TEST_F(StartUp, NormalEndPutsCursorAndColourBack) {
  WriteUsers({{"A", 10}});
  sys.screen.text_attribute = 0x1E;  // what the console held at entry
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 0);
  EXPECT_EQ(sys.screen.cursor_column, 1);
  EXPECT_EQ(sys.screen.cursor_row, 12);
  EXPECT_TRUE(sys.screen.cursor_visible);
  EXPECT_EQ(sys.screen.text_attribute, 0x1E);
  EXPECT_EQ(sys.display.ends, 1);
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
}

// The switch file is read before the error trap is installed: a failure
// there gets the run time's standard report and no error-log entry.
TEST_F(StartUp, SwitchFileReadFailureGetsTheStandardReportOnly) {
  WriteUsers({{"A", 10}});
  sys.dir.Write("ARGS.TXT", "/S=10\r\n/N=20\r\n");
  sys.files.FailRead(1, 100);
  EXPECT_EQ(Run({"/CmdLine=ARGS.TXT"}), 100);
  bool reported = false;
  for (int row = 1; row <= 25; ++row) {
    if (Row(row).rfind("Runtime error 100 at ", 0) == 0) reported = true;
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
  EXPECT_EQ(Users(), UserFileBytes({{"A", 10}}));
}

// Memory that cannot be had ends the run as the heap overflow error, through
// the exit chain: the trap records it and the terminal is put back.
TEST_F(StartUp, MemoryExhaustionIsTheHeapOverflowError) {
  WriteUsers({{"A", 10}, {"B", 10}});
  sys.files.before_write = [](int n) {
    if (n == 1) throw std::bad_alloc();
  };
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 203);
  EXPECT_NE(sys.dir.Read("MORVETIX.ERR").find("FATAL ERROR: Heap overflow"), std::string::npos);
  EXPECT_EQ(sys.display.restores, 1);
  EXPECT_EQ(Users(), UserFileBytes({{"A", 10}, {"B", 10}}));
}

TEST_F(StartUp, SwitchFileSuppliesTheLevels) {
  WriteUsers({{"A", 5}, {"B", 7}});
  sys.dir.Write("ARGS.TXT", "/S=5\r\n/N=6\r\n");
  EXPECT_EQ(Run({"/CmdLine=ARGS.TXT", "/Q"}), 0);
  EXPECT_EQ(Users(), UserFileBytes({{"A", 6}, {"B", 7}}));
}

// The program runs again in the same process from a clean state.
TEST_F(StartUp, RunsAgainFromCleanState) {
  WriteUsers({{"A", 10}, {"B", 10}});
  EXPECT_EQ(Run({"/S=10", "/N=20"}), 0);
  EXPECT_EQ(Row(5).find("2 users were checked!") != std::string::npos, true);
  EXPECT_EQ(Text(12, 10, 24), "2 users were upgraded!  ");
  EXPECT_EQ(Run({"/S=20", "/N=30", "/Q"}), 0);
  EXPECT_EQ(Text(12, 10, 24), "2 users were upgraded!  ");
  EXPECT_EQ(Users(), UserFileBytes({{"A", 30}, {"B", 30}}));
  EXPECT_EQ(Run({}), 1);
  ExpectUsageScreen();
}

// However an earlier run in the process ended, the next one finds every
// module as a first run does: no refusal, exit hook, error or switch of the
// earlier run reaches it.
TEST_F(StartUp, AnEarlierRunsEndLeavesNothingForTheNext) {
  const std::vector<std::vector<std::string>> earlier_runs = {
      {"-C", "NOWHERE", "/S=10", "/N=20"},  // a directory it could not enter
      {"--dry-run", "/S=10", "/N=20"},
      {"--backup", "/S=10", "/N=20"},
      {"/S=10"},  // the usage screen
      {"/S=10", "/N=20", "/Q"},
  };
  for (const auto& earlier : earlier_runs) {
    SCOPED_TRACE(earlier.front());
    WriteUsers({{"A", 10}, {"B", 10}});
    Run(earlier);
    WriteUsers({{"A", 10}, {"B", 10}});
    const int restores = sys.display.restores;
    EXPECT_EQ(Run({"/S=10", "/N=20"}), 0);
    EXPECT_EQ(Text(12, 10, 24), "2 users were upgraded!  ");
    EXPECT_EQ(Users(), UserFileBytes({{"A", 20}, {"B", 20}}));
    EXPECT_EQ(sys.display.restores, restores + 1);  // the console's handler ran once
    EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
  }
}

}  // namespace
}  // namespace kestran::testing_driver
