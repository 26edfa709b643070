/*
 * Checks the drawing toolkit against the screen model: coloured text, cleared and shifted areas,
 * framed windows, the cursor, and the wait for a key or a time limit. A typical case fills the
 * screen with known cells, takes a copy, makes one call, and then checks both the area that should
 * change and the cells around it. Coordinates count from 1 and area corners are inclusive. The
 * window stack and the termination request live outside the fixture, so they are cleared before
 * and after a test. Fake clock, keyboard and display counters stand in for real time and real
 * keys.
 */
#include "screen/toolkit.h"

#include <gtest/gtest.h>

#include <string>

#include "dosrt/termination.h"
#include "fakes/fakes.h"
#include "fakes/screen_services.h"
#include "platform/services.h"
#include "screen/open_windows.h"
#include "screen/screen.h"

namespace kestran::screen {
namespace {

class ToolkitTest : public ::testing::Test, protected fakes::ScreenServices<> {
 protected:
  ToolkitTest() {
    InitWindowStack();
    dosrt::ClearTermination();
  }
  ~ToolkitTest() override {
    InitWindowStack();
    dosrt::ClearTermination();
  }
  // Compares the cells outside the inclusive rectangle with an earlier copy. The copy is indexed
  // from 0 while At counts from 1, hence the two subtractions. ASSERT_EQ leaves only this helper
  // at the first difference; the calling test goes on.
  void ExpectUntouchedExcept(const Screen::Cells& before, int x1, int y1, int x2, int y2) {
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        bool inside = column >= x1 && column <= x2 && row >= y1 && row <= y2;
        if (!inside) {
          ASSERT_EQ(screen.At(column, row), before[row - 1][column - 1]) << column << "," << row;
        }
      }
    }
  }
};

// The background is shifted up four bits and joined with the foreground: 15 on 1 gives 0x1F. A
// foreground above 15 carries its high bit along, so 138 (0x8A) on 1 gives 0x9A, and background 16
// falls outside the eight bits and leaves 0x00.
TEST(ToolkitAttribute, BackgroundHighNibbleForegroundLowKeptToEightBits) {
  struct Case {
    int fg, bg, attribute;
  };
  const Case cases[] = {{15, 0, 0x0F}, {15, 1, 0x1F}, {1, 5, 0x51},    {12, 8, 0x8C},
                        {14, 8, 0x8E}, {138, 1, 0x9A}, {140, 1, 0x9C}, {0, 16, 0x00}};
  for (const Case& c : cases) EXPECT_EQ(TextAttribute(c.fg, c.bg), c.attribute) << c.fg << " on " << c.bg;
}

TEST_F(ToolkitTest, ShowTextWritesCellsInColourWithoutMovingTheCursor) {
  screen.cursor_column = 5;
  screen.cursor_row = 9;
  ShowText(12, 7, 15, 1, "Checking");
  // The eight letters fill columns 12 to 19. Reading from 11 to 20 also shows that the cells on
  // either side stay blank.
  EXPECT_EQ(screen.Text(11, 7, 10), " Checking ");
  for (int column = 12; column < 20; ++column) EXPECT_EQ(screen.AttributeAt(column, 7), 0x1F);
  EXPECT_EQ(screen.AttributeAt(20, 7), 0x07);
  EXPECT_EQ(screen.cursor_column, 5);
  EXPECT_EQ(screen.cursor_row, 9);
  // A toolkit call only changes the model: no frame from inside it.
  EXPECT_EQ(display.points + display.presents, 0);
}

TEST_F(ToolkitTest, ShowTextRunsOnAtColumnOneOfTheNextRow) {
  ShowText(78, 3, 14, 1, "ABCDE");
  EXPECT_EQ(screen.Text(78, 3, 3), "ABC");
  EXPECT_EQ(screen.Text(1, 4, 3), "DE ");
  EXPECT_EQ(screen.AttributeAt(2, 4), 0x1E);
}

TEST_F(ToolkitTest, ShowTextIsCutTo80AndStopsAtTheLastCell) {
  // The text is cut to 80 characters before it is placed, so the 20 left over do not run on into
  // row 4 as a shorter text from a later column would.
  ShowText(1, 3, 15, 0, std::string(100, 'x'));
  EXPECT_EQ(screen.RowText(3), std::string(80, 'x'));
  EXPECT_EQ(screen.RowText(4), std::string(80, ' '));

  auto before = screen.cells();
  ShowText(78, 25, 15, 0, "12345");
  EXPECT_EQ(screen.Text(78, 25, 3), "123");
  ExpectUntouchedExcept(before, 78, 25, 80, 25);  // nothing wraps to the top

  before = screen.cells();
  ShowText(1, 26, 15, 0, "off the screen");
  ShowText(5, 5, 15, 0, "");
  EXPECT_EQ(screen.cells(), before);
}

// The start is 40 less half the length, rounded down: length 23 gives 40 - 11 = 29, and lengths 4
// and 5 both give 38. Length 80 would give column 0, so the start is held at 1.
TEST_F(ToolkitTest, ShowTextCentredStartsAt40LessHalfTheLength) {
  struct Case {
    int length, column;
  };
  const Case cases[] = {{23, 29}, {4, 38}, {5, 38}, {1, 40}, {79, 1}, {80, 1}, {100, 1}};
  for (const Case& c : cases) {
    screen.Reset();
    ShowTextCentred(5, 14, 8, std::string(static_cast<std::size_t>(c.length), '#'));
    // Looks for the leftmost '#'; if none was drawn the search ends at 81, which matches no
    // expected column.
    int first = 1;
    while (first <= 80 && screen.GlyphAt(first, 5) != '#') ++first;
    EXPECT_EQ(first, c.column) << c.length;
    EXPECT_EQ(screen.AttributeAt(first, 5), 0x8E);
    // A start left of column 1 must not spill into the end of the row above.
    EXPECT_EQ(screen.RowText(4), std::string(80, ' ')) << c.length;
  }
}

// Half of the free columns, rounded down, go to the left of the text. Between 40 and 80 there are
// 41 columns, the 16 characters leave 25 free, and 40 + 12 = 52. A text longer than the span
// starts at its left edge and runs past the right one.
TEST_F(ToolkitTest, ShowTextBetweenCentresInTheSpanOrStartsAtTheLeft) {
  struct Case {
    int left, right;
    std::string text;
    int column;
  };
  const Case cases[] = {
      {1, 40, "Adjust Orvandel Security Levels", 5},
      {40, 80, "KESTRAN.EXE v1.0", 52},
      {1, 40, "Speed courtesy K_RF from Vorn\xF9Hal", 4},
      {10, 14, "abcde", 10},            // exactly the span
      {10, 14, "abcdefgh", 10},         // longer than the span
      {10, 15, "ab", 12},
  };
  for (const Case& c : cases) {
    screen.Reset();
    ShowTextBetween(c.left, c.right, 2, 15, 5, c.text);
    EXPECT_EQ(screen.Text(c.column, 2, static_cast<int>(c.text.size())), c.text) << c.text;
    // The blank just before the text proves that it does not start earlier. The cases have no
    // expected column of 1, so there is always a cell to look at.
    EXPECT_EQ(screen.GlyphAt(c.column - 1, 2), ' ') << c.text;
  }
}

TEST_F(ToolkitTest, ClearAreaFillsTheRectangleOnly) {
  ShowText(1, 1, 15, 0, std::string(80, 'a'));
  auto before = screen.cells();
  ClearArea(3, 1, 6, 2, 15, 1);
  for (int row = 1; row <= 2; ++row) {
    for (int column = 3; column <= 6; ++column) EXPECT_EQ(screen.At(column, row), (Cell{' ', 0x1F}));
  }
  ExpectUntouchedExcept(before, 3, 1, 6, 2);
}

TEST_F(ToolkitTest, ClearAreaLimitsToColumn80AndSkipsEmptyRectangles) {
  for (int row = 1; row <= 25; ++row) ShowText(1, row, 7, 0, std::string(80, 'a'));
  auto before = screen.cells();
  // The right edge 200 is brought back to 80, so six cells are cleared, 75 to 80. Column 74 keeps
  // its 'a'.
  ClearArea(75, 4, 200, 4, 0, 4);
  EXPECT_EQ(screen.Text(74, 4, 7), "a      ");
  EXPECT_EQ(screen.GlyphAt(1, 5), 'a');  // nothing runs on to the next row
  ExpectUntouchedExcept(before, 75, 4, 80, 4);

  before = screen.cells();
  ClearArea(1, 10, 80, 9, 0, 4);  // y2 above y1
  ClearArea(20, 10, 19, 12, 0, 4);  // x2 left of x1
  EXPECT_EQ(screen.cells(), before);

  ClearRow(12, 15, 0);
  EXPECT_EQ(screen.RowText(12), std::string(80, ' '));
  EXPECT_EQ(screen.AttributeAt(80, 12), 0x0F);
  ExpectUntouchedExcept(before, 1, 12, 80, 12);
}

TEST_F(ToolkitTest, MoveAreaUpShiftsOnlyTheAreasCells) {
  // Each row gets its own letter, 'b' in row 1 up to 'z' in row 25, so a row that lands in the
  // wrong place shows up.
  for (int row = 1; row <= 25; ++row) ShowText(1, row, row % 16, 0, std::string(80, static_cast<char>('a' + row)));
  auto before = screen.cells();
  MoveAreaUp(12, 13, 66, 21);
  for (int row = 13; row <= 20; ++row) {
    for (int column = 12; column <= 66; ++column) {
      // The copy counts rows from 0, so before[row] is the row below the one being checked: screen
      // row 13 must now hold what row 14 held.
      ASSERT_EQ(screen.At(column, row), before[row][column - 1]) << column << "," << row;
    }
  }
  // The bottom row keeps its cells for the caller.
  for (int column = 12; column <= 66; ++column) ASSERT_EQ(screen.At(column, 21), before[20][column - 1]);
  // The bottom of the changed area is 20, not 21, because the last row is only read from.
  ExpectUntouchedExcept(before, 12, 13, 66, 20);

  before = screen.cells();
  MoveAreaUp(5, 7, 9, 7);     // one row: nothing to move
  MoveAreaUp(9, 3, 5, 8);     // x2 left of x1
  EXPECT_EQ(screen.cells(), before);
  // The corner is brought back to 80,25, which leaves two rows: row 24 takes the 'z' cells of row
  // 25.
  MoveAreaUp(79, 24, 255, 255);  // kept to the screen
  EXPECT_EQ(screen.Text(79, 24, 2), std::string(2, static_cast<char>('a' + 25)));
  ExpectUntouchedExcept(before, 79, 24, 80, 24);
}

// Style 4 mixes the other two: the horizontal line of style 2 with the vertical line of style 1.
TEST_F(ToolkitTest, FilledFrameStyles) {
  struct Case {
    int style;
    unsigned char tl, tr, bl, br, h, v;
  };
  const Case cases[] = {{1, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
                        {2, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
                        {4, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3}};
  for (const Case& c : cases) {
    screen.Reset();
    // With the screen full of 'a', blanks inside the frame can only come from the frame call
    // itself.
    for (int row = 1; row <= 25; ++row) ShowText(1, row, 7, 0, std::string(80, 'a'));
    auto before = screen.cells();
    DrawFilledFrame(10, 6, 70, 11, 14, 1, c.style);
    std::uint8_t a = 0x1E;
    EXPECT_EQ(screen.At(10, 6), (Cell{c.tl, a})) << c.style;
    EXPECT_EQ(screen.At(70, 6), (Cell{c.tr, a}));
    EXPECT_EQ(screen.At(10, 11), (Cell{c.bl, a}));
    EXPECT_EQ(screen.At(70, 11), (Cell{c.br, a}));
    for (int column = 11; column <= 69; ++column) {
      EXPECT_EQ(screen.At(column, 6), (Cell{c.h, a}));
      EXPECT_EQ(screen.At(column, 11), (Cell{c.h, a}));
    }
    for (int row = 7; row <= 10; ++row) {
      EXPECT_EQ(screen.At(10, row), (Cell{c.v, a}));
      EXPECT_EQ(screen.At(70, row), (Cell{c.v, a}));
      for (int column = 11; column <= 69; ++column) ASSERT_EQ(screen.At(column, row), (Cell{' ', a}));
    }
    ExpectUntouchedExcept(before, 10, 6, 70, 11);
  }
}

// Opening a window saves the cells and the cursor as they are at that moment, and closing puts
// back the latest saved state. Windows therefore come off in the reverse order of opening.
TEST_F(ToolkitTest, WindowsSaveAndRestoreCellsAndCursor) {
  for (int row = 1; row <= 25; ++row) ShowText(1, row, 7, 0, std::string(80, static_cast<char>('A' + row)));
  screen.cursor_column = 7;
  screen.cursor_row = 8;
  screen.cursor_shape = CursorShape{0, 13};
  screen.cursor_visible = false;
  auto original = screen.cells();

  OpenFramedWindow(16, 23, 63, 25, 14, 1, 1);
  EXPECT_EQ(screen.GlyphAt(16, 23), 0xDA);
  auto with_one = screen.cells();
  // This cursor change falls between the two openings, so it belongs to the state saved by the
  // second window and not by the first.
  SetNormalCursor();
  MoveCursor(30, 14);
  OpenFramedWindow(10, 12, 70, 22, 1, 5, 2);
  EXPECT_EQ(OpenWindowCount(), 2);
  EXPECT_EQ(screen.GlyphAt(10, 12), 0xC9);
  SetHiddenCursor();
  MoveCursor(1, 1);

  // Brings back the cursor from before the second opening: 30,14, shape 6 to 7, visible. The
  // hiding and the move to 1,1 made since then are lost.
  CloseTopWindow();
  EXPECT_EQ(screen.cells(), with_one);
  EXPECT_EQ(screen.cursor_column, 30);
  EXPECT_EQ(screen.cursor_row, 14);
  EXPECT_EQ(screen.cursor_shape, (CursorShape{6, 7}));
  EXPECT_TRUE(screen.cursor_visible);

  CloseTopWindow();
  EXPECT_EQ(screen.cells(), original);
  EXPECT_EQ(screen.cursor_column, 7);
  EXPECT_EQ(screen.cursor_row, 8);
  EXPECT_EQ(screen.cursor_shape, (CursorShape{0, 13}));
  EXPECT_FALSE(screen.cursor_visible);
  EXPECT_EQ(OpenWindowCount(), 0);

  CloseTopWindow();  // empty stack: nothing
  EXPECT_EQ(screen.cells(), original);
}

// The stack holds ten windows. A further opening must draw nothing either, because a frame without
// a saved state could not be taken away by a close.
TEST_F(ToolkitTest, AnEleventhWindowOpensNothing) {
  // Each window overlaps the one before it, so the screen becomes blank again only if the ten
  // saved areas are put back in the right order.
  for (int i = 0; i < 10; ++i) OpenFramedWindow(1 + i, 1 + i, 20 + i, 10 + i, 15, 1, 1);
  EXPECT_EQ(OpenWindowCount(), 10);
  auto before = screen.cells();
  OpenFramedWindow(50, 15, 70, 20, 15, 4, 2);
  EXPECT_EQ(OpenWindowCount(), 10);
  EXPECT_EQ(screen.cells(), before);
  for (int i = 0; i < 10; ++i) CloseTopWindow();
  EXPECT_EQ(screen.cells(), Screen().cells());
}

TEST_F(ToolkitTest, CursorOperations) {
  SetHiddenCursor();
  EXPECT_FALSE(screen.cursor_visible);
  screen.cursor_shape = CursorShape{12, 13};
  SetNormalCursor();
  EXPECT_TRUE(screen.cursor_visible);
  EXPECT_EQ(screen.cursor_shape, (CursorShape{6, 7}));
  MoveCursor(1, 12);
  EXPECT_EQ(screen.cursor_column, 1);
  EXPECT_EQ(screen.cursor_row, 12);
  // A position with one bad coordinate is dropped as a whole: the valid row 3 is not taken, and
  // neither is the valid column 5 below.
  MoveCursor(81, 3);  // off the screen: ignored
  MoveCursor(5, 0);
  EXPECT_EQ(screen.cursor_column, 1);
  EXPECT_EQ(screen.cursor_row, 12);
}

TEST_F(ToolkitTest, StartScreenCursorIsPutBack) {
  screen.cursor_shape = CursorShape{11, 12};
  screen.cursor_visible = true;
  // The cursor is recorded here, so its shape has to be set beforehand. The changes that follow
  // show that the restore returns to this record and does not merely undo the last step.
  InitCursorSaver();
  SetHiddenCursor();
  SetNormalCursor();
  SetHiddenCursor();
  RestoreStartScreen();
  EXPECT_EQ(screen.cursor_shape, (CursorShape{11, 12}));
  EXPECT_TRUE(screen.cursor_visible);
}

// The wait runs in steps of 100 ms, one fewer than the whole hundreds in the time and never below
// zero: 3000 gives 30 - 1 = 29, 250 gives 2 - 1 = 1, and 99 gives none. The largest 16-bit value,
// 65535, gives 654.
TEST_F(ToolkitTest, WaitWithoutAKeyTakesNLessOneSteps) {
  struct Case {
    int milliseconds, sleeps;
  };
  const Case cases[] = {{3000, 29}, {250, 1}, {200, 1}, {100, 0}, {99, 0}, {0, 0}, {65535, 654}};
  for (const Case& c : cases) {
    clock.sleeps = 0;
    clock.slept_ms = 0;
    display.presents = 0;
    WaitKeyOrTime(static_cast<std::uint16_t>(c.milliseconds));
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.milliseconds;
    EXPECT_EQ(clock.slept_ms, 100u * static_cast<unsigned>(c.sleeps));
    // The screen goes out before the wait and before each of its steps.
    EXPECT_EQ(display.presents, 1 + c.sleeps);
  }
}

TEST_F(ToolkitTest, WaitStopsAfterTheStepWhereAKeyAppearsAndReadsIt) {
  keyboard.Press('q', 5);
  keyboard.Press('r', 5);
  WaitKeyOrTime(3000);
  // Five steps of 100 ms pass, so the key ends the wait after half a second of the three allowed.
  EXPECT_EQ(clock.sleeps, 5);
  EXPECT_EQ(keyboard.keys_read, 1);
  EXPECT_EQ(keyboard.ReadKey(), 'r');  // the second key is left alone
}

TEST_F(ToolkitTest, WaitReturnsAtOnceWhenNoKeyCanCome) {
  keyboard.input_closed = true;
  WaitKeyOrTime(3000);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(display.presents, 1);  // the screen still goes out first

  // Closed input alone does not end the wait: while a typed key is still to come, the steps go on
  // until it can be read.
  keyboard.Press('x', 2);  // a key already typed before the input ended
  WaitKeyOrTime(3000);
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_EQ(keyboard.keys_read, 1);
}

// A clock whose third step brings a termination request.
class TerminatingClock : public fakes::FakeClock {
 public:
  void Sleep(int milliseconds) override {
    // The base call comes first so that sleeps already counts the current step when it is compared
    // with 3.
    FakeClock::Sleep(milliseconds);
    if (sleeps == 3) dosrt::RequestTermination(15);
  }
};

TEST_F(ToolkitTest, WaitEndsPromptlyOnATerminationRequest) {
  TerminatingClock terminating;
  services.clock = &terminating;
  WaitKeyOrTime(3000);
  // The request arrives during the third step and no fourth one starts, though 29 would fit in the
  // time.
  EXPECT_EQ(terminating.sleeps, 3);
  dosrt::ClearTermination();

  dosrt::RequestTermination(1);
  WaitKeyOrTime(3000);
  EXPECT_EQ(terminating.sleeps, 3);  // pending already: no step at all
  EXPECT_EQ(keyboard.keys_read, 0);
}

}  // namespace
}  // namespace kestran::screen
