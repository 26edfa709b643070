/*
 * Sets up the run-time's exit chain with a fatal error in it, runs the chain, and checks what the
 * error trap leaves behind. The fixture hooks in the console's exit handler and then the trap;
 * EndWithError sets the exit status and the error's place and runs the handlers. The tests then
 * read the log entry from the temporary directory, the notice from the fake screen, and the bells
 * and restores from the fake display. The run-time's state is global, so a test that ends the
 * program twice must call SetUp again between the two runs.
 */
#include "errtrap/error_trap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "errtrap/error_trap_start.h"
#include "fakes/test_services.h"
#include "screen/console.h"
#include "screen/toolkit.h"

namespace kestran::errtrap {
namespace {

// The character that the notice's frame is made of. Finding it anywhere on the screen is taken as
// proof that the notice was drawn.
const std::string kShade = "\xB1";

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// resize cuts as well as pads, so an expected text longer than a row would lose its end here.
std::string PadRow(std::string text) {
  text.resize(screen::kColumns, ' ');
  return text;
}

// The entry for code 203 at 0000:1A2B on Tuesday, 5 January 1993, 09:05:07.
const std::string kExampleEntry =
    "\r\n"
    "kestran   Tuesday January 5, 1993    9:05:07 a.m.\r\n" +
    std::string(56, '=') + "\r\n" +
    "\r\n"
    "           Runtime error 203 at location 0000:1A2B\r\n"
    "           FATAL ERROR: Heap overflow\r\n"
    "\r\n" +
    std::string(56, '-') + "\r\n";

class ErrorTrapTest : public ::testing::Test {
 protected:
  // Called again inside some tests to begin another run. It leaves sys as it is, so the log keeps
  // its entries and the display's counters go on counting.
  void SetUp() override {
    testing_errtrap::StartAsFarAsTheErrorTrap();
  }

  // Ends the program as a fatal error at that place would.
  int EndWithError(int code, dosrt::ErrorLocation where = {0x0000, 0x1A2B}) {
    dosrt::runtime.ExitStatus = static_cast<std::int16_t>(code);
    // This is what makes the end a fatal one: NormalEndLeavesNoLogAndNoNotice sets a status of 1
    // without a place and gets neither entry nor notice.
    dosrt::runtime.ErrorAt = where;
    return dosrt::RunExitChain();
  }

  std::string Row(int row) const { return sys.screen.RowText(row); }
  std::string Log() const { return sys.dir.Read("MORVETIX.ERR"); }
  // Rows are searched one by one, so a text that runs over from one row to the next is not found.
  bool ScreenHolds(const std::string& text) const {
    for (int row = 1; row <= screen::kRows; ++row) {
      if (Row(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  fakes::TestServices sys;
};

TEST_F(ErrorTrapTest, ExampleEntryAndNoticeByteForByte) {
  sys.screen.cursor_visible = false;  // the driver hides it while it runs
  EXPECT_EQ(EndWithError(203), 203);

  EXPECT_EQ(Log(), kExampleEntry);

  EXPECT_EQ(Row(1), PadRow(""));
  EXPECT_EQ(Row(2), PadRow(Times(kShade, 60)));
  // The notice is 60 columns wide: 5 of frame, 50 for the text with its blanks, 5 of frame. Here
  // the text takes 6 blanks, 39 characters and 5 blanks.
  EXPECT_EQ(Row(3), PadRow(Times(kShade, 5) + "      Runtime error 203 at location 0000:1A2B     " +
                           Times(kShade, 5)));
  EXPECT_EQ(Row(4), PadRow(Times(kShade, 5) + "      FATAL ERROR: Heap overflow                  " +
                           Times(kShade, 5)));
  EXPECT_EQ(Row(5), PadRow(Times(kShade, 60)));
  for (int row = 6; row <= screen::kRows; ++row) EXPECT_EQ(Row(row), PadRow("")) << row;
  EXPECT_EQ(sys.display.bells, 1);

  // The standard report is suppressed; the exit status stays.
  EXPECT_FALSE(dosrt::runtime.ErrorAt.Pending());
  EXPECT_EQ(dosrt::runtime.ExitStatus, 203);
  // The notice ends with its lower frame on row 5, and the cursor is left at the start of the row
  // below it.
  EXPECT_EQ(sys.screen.cursor_row, 6);
  EXPECT_EQ(sys.screen.cursor_column, 1);
  EXPECT_TRUE(sys.screen.cursor_visible);
  EXPECT_EQ(sys.screen.cursor_shape, (screen::CursorShape{6, 7}));
}

TEST_F(ErrorTrapTest, ProgramNameIsTheLastComponentWithItsExtension) {
  // Set after the trap was hooked in, so the expected name also shows that the path is looked up
  // when the error is reported.
  sys.services.program_path = "/opt/board/tools/kestran.bin";
  EndWithError(203);
  const std::string head = "\r\nkestran.bin   Tuesday";
  EXPECT_EQ(Log().substr(0, head.size()), head);
}

TEST_F(ErrorTrapTest, SmallCodeRightAlignedInThreeColumns) {
  EXPECT_EQ(EndWithError(2, {0x0001, 0x00FF}), 2);
  EXPECT_NE(Log().find("\r\n           Runtime error   2 at location 0001:00FF\r\n"
                       "           DOS ERROR: File not found\r\n"),
            std::string::npos);
  // The code is padded with blanks to three columns, so a one-digit code keeps the line at 39
  // characters and the right frame in its place.
  EXPECT_EQ(Row(3), PadRow(Times(kShade, 5) + "      Runtime error   2 at location 0001:00FF     " +
                           Times(kShade, 5)));
}

TEST_F(ErrorTrapTest, LongErrorTextsCoverTheRightFrame) {
  struct Case {
    int code;
    std::string row4;
  };
  // The text starts after 11 columns. The one for 155 has 50 characters and ends at column 61,
  // over the whole right frame; the one for 207 has 45 and ends at column 56, which leaves 4 of
  // the 5 frame characters.
  const Case cases[] = {
      {155, Times(kShade, 5) + "      CRITICAL ERROR: Bad drive request structure length"},
      {207, Times(kShade, 5) + "      FATAL ERROR: Invalid floating point operation" + Times(kShade, 4)},
  };
  for (const Case& c : cases) {
    SetUp();
    // The notice of the case before is still on the screen and has to go first, or its longer row
    // could show through.
    sys.screen.Reset();
    EndWithError(c.code);
    EXPECT_EQ(Row(4), PadRow(c.row4)) << c.code;
    EXPECT_EQ(Row(5), PadRow(Times(kShade, 60))) << c.code;
  }
}

TEST_F(ErrorTrapTest, FirstErrorCreatesTheLogWhichStartsWithAnEmptyLine) {
  ASSERT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
  EndWithError(203);
  EXPECT_EQ(Log(), kExampleEntry);
  SetUp();  // a second run's entry goes after the first
  EndWithError(203);
  EXPECT_EQ(Log(), kExampleEntry + kExampleEntry);
}

TEST_F(ErrorTrapTest, AppendsToALogNamedInAnyCase) {
  sys.dir.Write("morvetix.err", "earlier\r\n");
  EndWithError(203);
  EXPECT_EQ(sys.dir.Read("morvetix.err"), "earlier\r\n" + kExampleEntry);
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
}

TEST_F(ErrorTrapTest, ACtrlZNearTheEndIsReplacedByTheEntry) {
  // The entry starts where the first Ctrl-Z stood: both of them and the 23 characters behind them
  // are gone, and the 9 bytes before them stay.
  sys.dir.Write("MORVETIX.ERR", "earlier\r\n\x1A\x1Aleft by another program");
  EndWithError(203);
  EXPECT_EQ(Log(), "earlier\r\n" + kExampleEntry);
}

TEST_F(ErrorTrapTest, NormalEndLeavesNoLogAndNoNotice) {
  for (int code : {0, 1}) {
    SetUp();
    dosrt::runtime.ExitStatus = static_cast<std::int16_t>(code);
    EXPECT_EQ(dosrt::RunExitChain(), code);
    EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
    for (int row = 1; row <= screen::kRows; ++row) EXPECT_EQ(Row(row), PadRow("")) << row;
    EXPECT_EQ(sys.display.bells, 0);
  }
  // One restore for each of the two runs, since the counter is not set back between them.
  EXPECT_EQ(sys.display.restores, 2);  // the console's handler still ran
}

TEST_F(ErrorTrapTest, LogThatCannotBeCreatedEndsInTheStandardReport) {
  // A current directory that no longer exists: the log is missing and cannot
  // be created there.
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(std::filesystem::current_path());

  int code = EndWithError(203);
  // Put back before the first check, because a failing ASSERT leaves the test at once and the
  // process would stay in a removed directory.
  std::filesystem::current_path(sys.dir.path());

  EXPECT_TRUE(code == 2 || code == 3) << code;
  EXPECT_EQ(dosrt::runtime.ExitStatus, code);
  ASSERT_TRUE(dosrt::runtime.ErrorAt.Pending());
  // The standard report fills the code with zeros, as in 002, where the notice uses blanks. The
  // error reported is the one met while creating the log, which has taken the place of 203.
  EXPECT_TRUE(ScreenHolds("Runtime error 00" + std::to_string(code) + " at "));
  EXPECT_FALSE(ScreenHolds(kShade));
  EXPECT_FALSE(ScreenHolds("Runtime error 203"));
  EXPECT_EQ(sys.display.restores, 1);
}

TEST_F(ErrorTrapTest, LogThatCannotBeOpenedLosesTheEntrySilently) {
  sys.dir.Write("MORVETIX.ERR", "earlier\r\n");
  // The log exists, so this is a failure to open and not a missing file. Unlike a failed creation,
  // it leaves 203 as the exit status.
  sys.files.FailOpens(5);
  EXPECT_EQ(EndWithError(203), 203);
  EXPECT_EQ(Log(), "earlier\r\n");
  EXPECT_EQ(Row(3), PadRow(Times(kShade, 5) + "      Runtime error 203 at location 0000:1A2B     " +
                           Times(kShade, 5)));
  EXPECT_FALSE(dosrt::runtime.ErrorAt.Pending());
}

TEST_F(ErrorTrapTest, LogThatCannotBeWrittenLosesTheEntryAndStillShowsTheNotice) {
  sys.dir.Write("MORVETIX.ERR", "earlier\r\n");
  // Only the first write fails and a second one would go through, so the unchanged log also shows
  // that no later piece of the entry lands without its beginning.
  sys.files.FailWrite(1, 101);
  EXPECT_EQ(EndWithError(203), 203);
  EXPECT_EQ(Log(), "earlier\r\n");
  EXPECT_EQ(Row(4), PadRow(Times(kShade, 5) + "      FATAL ERROR: Heap overflow                  " +
                           Times(kShade, 5)));
  EXPECT_FALSE(dosrt::runtime.ErrorAt.Pending());
  // The 101 of the failed write must not be left standing as an I/O result.
  EXPECT_EQ(dosrt::runtime.InOutRes, 0);
}

// The failure line names the failed write's own reason, though the close
// that came after it went through.
TEST_F(ErrorTrapTest, ALostEntryIsToldInTheWordsOfTheWriteThatFailed) {
  sys.dir.Write("MORVETIX.ERR", "earlier\r\n");
  sys.files.FailWrite(1, 101, "No space left on device");
  EXPECT_EQ(EndWithError(203), 203);
  EXPECT_NE(std::string(dosrt::FailureLine(203)).find("; MORVETIX.ERR: cannot write the entry: No space left on device"),
            std::string::npos)
      << dosrt::FailureLine(203);
}

TEST_F(ErrorTrapTest, ConsoleFailureDuringTheNoticeIsAFatalErrorOfItsOwn) {
  // Each console write now answers 160, which ends the notice and replaces 203 as the exit status.
  sys.display.console_failure = 160;
  EXPECT_EQ(EndWithError(203), 160);
  sys.display.console_failure = 0;
  EXPECT_EQ(Log(), kExampleEntry);  // written before the notice
  EXPECT_FALSE(ScreenHolds(kShade));
  EXPECT_TRUE(dosrt::runtime.ErrorAt.Pending());
  EXPECT_EQ(dosrt::runtime.ExitStatus, 160);
  EXPECT_EQ(sys.display.restores, 1);
}

// What each handler found when it ran, in the order they ran.
std::vector<std::string> ran;
dosrt::ExitHook timer_hook;
// The handler is a plain function without captures, so it reaches the test's services through this
// pointer, which must be set before the chain runs.
fakes::TestServices* running = nullptr;

void TimerLikeHandler() {
  // HandOn does not itself run the older handlers: the timer's line is expected first and with no
  // log yet, though it is recorded after this call.
  timer_hook.HandOn();
  ran.push_back(std::string("timer log=") + (running->dir.Exists("MORVETIX.ERR") ? "yes" : "no"));
}

class RecordingDisplay : public fakes::FakeDisplay {
 public:
  void RestoreTerminal(const screen::Screen& screen) override {
    // Row 2 holds the notice's upper frame, so its first character tells whether the notice was on
    // the screen when the console's handler ran.
    ran.push_back(std::string("console log=") + (running->dir.Exists("MORVETIX.ERR") ? "yes" : "no") +
                  " notice=" + (screen.RowText(2).substr(0, 1) == kShade ? "yes" : "no"));
  }
};

TEST_F(ErrorTrapTest, ExitHandlersRunNewestFirst) {
  RecordingDisplay display;
  sys.services.display = &display;
  running = &sys;
  ran.clear();
  timer_hook.Hook(TimerLikeHandler);  // the timer hooks in after the trap

  EXPECT_EQ(EndWithError(203), 203);
  // The hooks went in as console, trap, timer and run in reverse. The timer finds no log because
  // the trap comes after it; the console finds both log and notice because the trap came before.
  EXPECT_EQ(ran, (std::vector<std::string>{"timer log=no", "console log=yes notice=yes"}));
  // The chain is used up: no handler is left to run a second time.
  EXPECT_EQ(dosrt::runtime.ExitProc, nullptr);
  running = nullptr;
}

}  // namespace
}  // namespace kestran::errtrap
