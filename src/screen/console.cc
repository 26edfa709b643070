/*
 * Writes text byte by byte into the screen model, which the display is asked to present only when
 * a bell byte comes by. Each write checks the display's result first, then runs any drawing put
 * off, brings the cursor onto the screen and feeds the bytes to the teletype step. InitConsole has
 * to run while the text attribute is still the start-up one, since both ConsoleNormVideo and the
 * exit handler use the value it records.
 */
#include "screen/console.h"

#include <algorithm>

#include "dosrt/runtime.h"
#include "platform/services.h"
#include "screen/end_cursor.h"
#include "screen/screen_catch_up.h"

namespace kestran::screen {

namespace {

struct ConsoleState {
  std::uint8_t start_attribute = 0x07;
  bool keep_cursor = false;
  dosrt::ExitHook exit_hook;
};
ConsoleState console;

void ConsoleExitHandler() {
  console.exit_hook.HandOn();
  // The end cursor is worked out from the cells, so drawing still owed must be in them first.
  CatchUpScreen();
  Screen& screen = *platform::Sys().screen;
  if (!console.keep_cursor) PlaceEndCursor(screen, console.start_attribute);
  platform::Sys().display->RestoreTerminal(screen);
}

void ScrollUp(Screen& screen) {
  Screen::Cells& cells = screen.mutable_cells();
  // The copy runs from the top down, so each row is read before the next one overwrites it.
  std::copy(cells.begin() + 1, cells.end(), cells.begin());
  cells[kRows - 1].fill(Cell{' ', screen.text_attribute});
}

void LineFeed(Screen& screen) {
  if (screen.cursor_row < kRows) {
    ++screen.cursor_row;
  } else {
    ScrollUp(screen);
  }
}

// A cursor put outside the screen by hand is brought back before writing;
// one on the line below the screen (the end of the program) scrolls it.
void KeepCursorOnScreen(Screen& screen) {
  // One scroll however far down the cursor is: from row 26 or row 30 alike, the clamp ends at row
  // 25.
  if (screen.cursor_row > kRows) {
    ScrollUp(screen);
    screen.cursor_column = 1;
  }
  screen.cursor_column = std::clamp(screen.cursor_column, 1, kColumns);
  screen.cursor_row = std::clamp(screen.cursor_row, 1, kRows);
}

void Teletype(Screen& screen, unsigned char byte) {
  switch (byte) {
    case 7:
      CatchUpScreen();
      // The screen goes to the display ahead of the bell, so text written before byte 7 is not
      // left behind it.
      platform::Sys().display->Present(screen);
      platform::Sys().display->Bell();
      return;
    case 13:
      screen.cursor_column = 1;
      return;
    case 10:
      LineFeed(screen);
      return;
    case 8:
      if (screen.cursor_column > 1) --screen.cursor_column;
      return;
    default:
      screen.mutable_cells()[screen.cursor_row - 1][screen.cursor_column - 1] =
          Cell{byte, screen.text_attribute};
      // The wrap comes at once, not with the next glyph: 80 characters from column 1 and then a
      // line end move the cursor down two rows, and a glyph in column 80 of row 25 scrolls.
      if (++screen.cursor_column > kColumns) {
        screen.cursor_column = 1;
        LineFeed(screen);
      }
  }
}

void WriteBytes(std::string_view text, bool line_end) {
  CatchUpScreen();
  Screen& screen = *platform::Sys().screen;
  KeepCursorOnScreen(screen);
  for (char c : text) Teletype(screen, static_cast<unsigned char>(c));
  if (line_end) {
    Teletype(screen, 13);
    Teletype(screen, 10);
  }
}

}  // namespace

void ResetConsole() { console = {}; }

void InitConsole() {
  console.start_attribute = platform::Sys().screen->text_attribute;
  console.exit_hook.Hook(ConsoleExitHandler);
  dosrt::BindOutput(ConsoleWriteLine);
}

// Console writes are checked: a failure is placed at the writer's call.
[[gnu::noinline]] void ConsoleWrite(std::string_view text) {
  if (int code = platform::Sys().display->ConsoleWriteResult(); code != 0) {
    // The return address is the writer's call only when taken in a function that is not inlined,
    // so ConsoleWriteLine repeats this check instead of calling ConsoleWrite.
    dosrt::RunErrorAt(code, dosrt::LocationOf(__builtin_return_address(0)));
  }
  WriteBytes(text, false);
}

[[gnu::noinline]] void ConsoleWriteLine(std::string_view text) {
  if (int code = platform::Sys().display->ConsoleWriteResult(); code != 0) {
    dosrt::RunErrorAt(code, dosrt::LocationOf(__builtin_return_address(0)));
  }
  WriteBytes(text, true);
}

void ConsoleClearScreen() {
  CatchUpScreen();
  Screen& screen = *platform::Sys().screen;
  for (auto& row : screen.mutable_cells()) row.fill(Cell{' ', screen.text_attribute});
  screen.cursor_column = 1;
  screen.cursor_row = 1;
}

std::uint8_t ConsoleTextAttribute() { return platform::Sys().screen->text_attribute; }

void SetConsoleTextAttribute(std::uint8_t attribute) { platform::Sys().screen->text_attribute = attribute; }

void ConsoleHighVideo() { platform::Sys().screen->text_attribute |= 0x08; }

void ConsoleNormVideo() { platform::Sys().screen->text_attribute = console.start_attribute; }

void KeepCursorAtEnd() { console.keep_cursor = true; }


}  // namespace kestran::screen
