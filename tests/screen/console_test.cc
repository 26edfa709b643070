/*
 * Checks what console text output does to the screen model: where bytes land, how the cursor
 * moves, when rows scroll, and how failures and program exit are handled. Each case sets the
 * cursor with At, writes through the Console functions and then reads cells back from the shared
 * screen object. Columns and rows count from 1 on an 80 by 25 screen. The display is a fake whose
 * counters and event list show when a frame or a bell went out. Because InitConsole hooks itself
 * into the runtime's exit chain, the fixture resets the runtime on both sides of a test.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosrt/runtime.h"
#include "fakes/fakes.h"
#include "fakes/screen_services.h"
#include "platform/services.h"
#include "screen/screen.h"

namespace kestran::screen {
namespace {

// Notes the order of frames and bells, and what the screen held at a frame.
class EventDisplay : public fakes::FakeDisplay {
 public:
  // The base call keeps the fake's own counters going. The first three cells of row 1 are then
  // logged as they stand at this moment, so later writes cannot change what the test sees.
  void Present(const Screen& screen) override {
    FakeDisplay::Present(screen);
    events.push_back("present:" + screen.Text(1, 1, 3));
  }
  void Bell() override {
    FakeDisplay::Bell();
    events.push_back("bell");
  }
  std::vector<std::string> events;
};

class ConsoleTest : public ::testing::Test, protected fakes::ScreenServices<EventDisplay> {
 protected:
  // The reset has to come first: InitConsole puts its handler into ExitProc, and a reset after it
  // would drop that handler again.
  ConsoleTest() {
    dosrt::ResetRuntime();
    InitConsole();
  }
  ~ConsoleTest() override { dosrt::ResetRuntime(); }
  void At(int column, int row) {
    screen.cursor_column = column;
    screen.cursor_row = row;
  }
  void ExpectCursor(int column, int row) {
    EXPECT_EQ(screen.cursor_column, column);
    EXPECT_EQ(screen.cursor_row, row);
  }
};

TEST_F(ConsoleTest, GlyphsGoAtTheCursorInTheTextAttribute) {
  screen.text_attribute = 0x1E;
  At(10, 3);
  ConsoleWrite("AB");
  EXPECT_EQ(screen.At(10, 3), (Cell{'A', 0x1E}));
  EXPECT_EQ(screen.At(11, 3), (Cell{'B', 0x1E}));
  ExpectCursor(12, 3);
  // A console write only changes the model: no frame from inside it.
  EXPECT_EQ(display.points + display.presents, 0);
}

TEST_F(ConsoleTest, EveryByteButTheFourControlsIsAGlyph) {
  // The cursor goes back to 1,1 for each byte, as the glyph before it moved it to column 2.
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == 7 || byte == 8 || byte == 10 || byte == 13) continue;
    At(1, 1);
    char c = static_cast<char>(byte);
    // The explicit length of 1 lets byte 0 through; as a C string it would be an empty text.
    ConsoleWrite(std::string_view(&c, 1));
    EXPECT_EQ(screen.GlyphAt(1, 1), byte);
    ExpectCursor(2, 1);
  }
  EXPECT_EQ(display.bells, 0);
}

// Line feed keeps the column, so only "\r\n" reaches the start of the next row. Backspace stops at
// column 1: six of them from column 5 end at 1,4 and do not climb to row 3.
TEST_F(ConsoleTest, CarriageReturnLineFeedAndBackspaceMoveTheCursorOnly) {
  struct Case {
    int column, row;
    const char* bytes;
    int end_column, end_row;
  };
  const Case cases[] = {
      {30, 4, "\r", 1, 4},  {30, 4, "\n", 30, 5}, {30, 4, "\b", 29, 4},
      {1, 4, "\b", 1, 4},   {5, 4, "\b\b\b\b\b\b", 1, 4}, {30, 4, "\r\n", 1, 5},
  };
  for (const Case& c : cases) {
    screen.Reset();
    At(c.column, c.row);
    auto before = screen.cells();
    ConsoleWrite(c.bytes);
    EXPECT_EQ(screen.cells(), before) << c.bytes;
    ExpectCursor(c.end_column, c.end_row);
  }
}

TEST_F(ConsoleTest, WritingPastColumn80GoesOnAtTheNextRow) {
  At(79, 1);
  ConsoleWrite("XYZ");
  EXPECT_EQ(screen.GlyphAt(79, 1), 'X');
  EXPECT_EQ(screen.GlyphAt(80, 1), 'Y');
  EXPECT_EQ(screen.GlyphAt(1, 2), 'Z');
  ExpectCursor(2, 2);
}

// Old rows keep their colours as they move up: the 'z' in 0x4F goes from row 25 to row 24. Only
// the new bottom row takes the current attribute, 0x1E, and the cursor keeps column 7.
TEST_F(ConsoleTest, LineFeedOnTheLastRowScrollsWithTheTextAttribute) {
  ConsoleWrite("top\r\nsecond");
  screen.Put(5, 25, Cell{'z', 0x4F});
  screen.text_attribute = 0x1E;
  At(7, 25);
  ConsoleWrite("\n");
  EXPECT_EQ(screen.Text(1, 1, 6), "second");
  EXPECT_EQ(screen.At(5, 24), (Cell{'z', 0x4F}));
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(screen.At(column, 25), (Cell{' ', 0x1E}));
  ExpectCursor(7, 25);
}

// The scroll happens as soon as the last cell is filled, not at the next glyph. So '!' ends up in
// row 24 and the cursor waits at 1,25.
TEST_F(ConsoleTest, AGlyphInTheLastCellScrollsTheScreen) {
  screen.Put(1, 1, Cell{'a', 0x07});
  screen.Put(1, 2, Cell{'b', 0x07});
  At(80, 25);
  ConsoleWrite("!");
  EXPECT_EQ(screen.GlyphAt(1, 1), 'b');
  EXPECT_EQ(screen.GlyphAt(80, 24), '!');
  EXPECT_EQ(screen.GlyphAt(80, 25), ' ');
  ExpectCursor(1, 25);
}

// The frame must go out before the bell so that the text written ahead of it is visible when it
// sounds. The logged "ab " has a blank third cell because 'c' is written only afterwards.
TEST_F(ConsoleTest, BellPresentsTheScreenThenRingsWithoutAGlyph) {
  At(1, 1);
  ConsoleWrite("ab\x07");
  ConsoleWrite("c");
  ASSERT_EQ(display.events.size(), 2u);
  EXPECT_EQ(display.events[0], "present:ab ");
  EXPECT_EQ(display.events[1], "bell");
  EXPECT_EQ(screen.Text(1, 1, 4), "abc ");
}

TEST_F(ConsoleTest, WriteLineEndsWithCarriageReturnAndLineFeed) {
  At(20, 6);
  ConsoleWriteLine("hi");
  EXPECT_EQ(screen.Text(20, 6, 2), "hi");
  ExpectCursor(1, 7);
  ConsoleWriteLine();
  ExpectCursor(1, 8);
}

TEST_F(ConsoleTest, ClearScreenFillsWithTheTextAttributeAndHomesTheCursor) {
  ConsoleWrite("junk");
  screen.text_attribute = 0x5F;
  At(40, 20);
  ConsoleClearScreen();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(screen.At(column, row), (Cell{' ', 0x5F}));
  }
  ExpectCursor(1, 1);
}

TEST_F(ConsoleTest, TextAttributeHighAndNormalVideo) {
  screen.text_attribute = 0x17;
  InitConsole();  // records 0x17 as the start-up attribute
  EXPECT_EQ(ConsoleTextAttribute(), 0x17);
  // High video raises the foreground from 7 to 15 and leaves background 1 alone, so 0x17 becomes
  // 0x1F.
  ConsoleHighVideo();
  EXPECT_EQ(ConsoleTextAttribute(), 0x1F);
  SetConsoleTextAttribute(0x4E);
  EXPECT_EQ(screen.text_attribute, 0x4E);
  // Normal video goes back to the attribute recorded by InitConsole, not to the one in use before
  // the last change.
  ConsoleNormVideo();
  EXPECT_EQ(ConsoleTextAttribute(), 0x17);
}

TEST_F(ConsoleTest, InjectedFailureRaisesBeforeWritingAnything) {
  At(3, 3);
  display.console_failure = 101;
  EXPECT_THROW(ConsoleWrite("x"), dosrt::ProgramEnd);
  EXPECT_EQ(dosrt::runtime.ExitStatus, 101);
  EXPECT_TRUE(dosrt::runtime.ErrorAt.Pending());
  // The failure stays in force until console_failure is set to 0, so a second write ends the
  // program too.
  EXPECT_THROW(ConsoleWriteLine("y"), dosrt::ProgramEnd);
  EXPECT_EQ(screen.GlyphAt(3, 3), ' ');
  ExpectCursor(3, 3);
  screen.text_attribute = 0x20;
  EXPECT_NO_THROW(ConsoleClearScreen());  // not a checked write
  EXPECT_EQ(screen.AttributeAt(80, 25), 0x20);
  display.console_failure = 0;  // a console that takes text again
  EXPECT_NO_THROW(ConsoleWrite("x"));
}

// An exit handler is a plain function without arguments, so it reports through these globals. The
// -1 tells "never ran" from "ran before any restore", and watched must be set before the chain
// runs.
int previous_ran = 0;
int restores_when_previous_ran = -1;
fakes::FakeDisplay* watched = nullptr;
void PreviousHandler() {
  ++previous_ran;
  restores_when_previous_ran = watched->restores;
}

TEST_F(ConsoleTest, ExitHandlerRestoresTheTerminalAndHandsOn) {
  // The fixture has already hooked the console in. Clearing that lets PreviousHandler be installed
  // first, so that the second InitConsole has a handler to displace.
  dosrt::ResetRuntime();
  dosrt::runtime.ExitProc = PreviousHandler;
  InitConsole();
  EXPECT_NE(dosrt::runtime.ExitProc, PreviousHandler);
  previous_ran = 0;
  watched = &display;
  EXPECT_EQ(dosrt::RunExitChain(), 0);
  EXPECT_EQ(display.restores, 1);
  EXPECT_EQ(previous_ran, 1);
  EXPECT_EQ(restores_when_previous_ran, 1);  // the console's ran first
}

}  // namespace
}  // namespace kestran::screen
