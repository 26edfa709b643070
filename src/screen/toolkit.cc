#include "screen/toolkit.h"

#include <algorithm>
#include <array>
#include <vector>

#include "dosrt/termination.h"
#include "platform/services.h"
#include "screen/frames.h"
#include "screen/open_windows.h"
#include "screen/screen.h"
#include "screen/screen_catch_up.h"

namespace kestran::screen {

namespace {

constexpr int kMaxWindows = 10;
constexpr int kCells = kColumns * kRows;

// Coordinates and colours arrive as the byte values callers pass.
int Byte(int value) { return value & 0xFF; }

// Drawing that was put off comes first, so every call draws over, and
// reads, the screen as drawing at once would have left it.
Screen& TheScreen() {
  CatchUpScreen();
  return *platform::Sys().screen;
}

void PutCell(Screen::Cells& cells, int column, int row, Cell cell) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cells[row - 1][column - 1] = cell;
}

// Spaces over a rectangle, clipped to the screen; nothing for an empty one.
void FillRect(Screen::Cells& cells, int x1, int y1, int x2, int y2, std::uint8_t attribute) {
  x1 = std::max(x1, 1);
  y1 = std::max(y1, 1);
  x2 = std::min(x2, kColumns);
  y2 = std::min(y2, kRows);
  for (int row = y1; row <= y2; ++row) {
    for (int column = x1; column <= x2; ++column) cells[row - 1][column - 1] = Cell{' ', attribute};
  }
}

struct FrameGlyphs {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

// Styles 1 to 4 cover the four mixes of single and double lines; any other
// number draws a border of spaces.
FrameGlyphs GlyphsOf(int style) {
  switch (style) {
    case 1: return {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
    case 2: return {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
    case 3: return {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA};
    case 4: return {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};
    default: return {' ', ' ', ' ', ' ', ' ', ' '};
  }
}

struct SavedWindow {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the saved rectangle, clipped to the screen
  std::vector<Cell> cells;
  int cursor_column = 1;
  int cursor_row = 1;
  CursorShape cursor_shape;
  bool cursor_visible = true;
};

// The toolkit's state: the stack of open windows and the cursor as the
// program found it.
struct Toolkit {
  std::array<SavedWindow, kMaxWindows> windows;
  int window_count = 0;
  CursorShape start_cursor_shape;
  bool start_cursor_visible = true;
};
Toolkit toolkit;

}  // namespace

std::uint8_t TextAttribute(int fg, int bg) { return static_cast<std::uint8_t>(((bg << 4) | fg) & 0xFF); }

// Called for every record of a scan: writes straight into the cells.
void ShowText(int column, int row, int fg, int bg, std::string_view text) {
  column = Byte(column);
  row = Byte(row);
  std::size_t length = std::min<std::size_t>(text.size(), kColumns);
  if (length == 0) return;
  // Cells follow in screen order; only those on the screen are written.
  int first = (row - 1) * kColumns + (column - 1);
  int begin = std::max(first, 0);
  int end = std::min(first + static_cast<int>(length), kCells);
  if (begin >= end) return;
  Screen& screen = TheScreen();
  Screen::Cells& cells = screen.mutable_cells();
  std::uint8_t attribute = TextAttribute(Byte(fg), Byte(bg));
  // Row by row: a run of cells within a row is one plain loop.
  for (int index = begin; index < end;) {
    const int column_index = index % kColumns;
    const int run = std::min(end - index, kColumns - column_index);
    Cell* out = &cells[index / kColumns][column_index];
    const char* in = text.data() + (index - first);
    for (int i = 0; i < run; ++i) out[i] = Cell{static_cast<std::uint8_t>(in[i]), attribute};
    index += run;
  }
}

void ShowTextCentred(int row, int fg, int bg, std::string_view text) {
  int length = static_cast<int>(std::min<std::size_t>(text.size(), kColumns));
  // A full 80-character line starts at column 1, not off the row's left edge.
  ShowText(std::max(40 - length / 2, 1), row, fg, bg, text);
}

void ShowTextBetween(int left, int right, int row, int fg, int bg, std::string_view text) {
  left = Byte(left);
  right = Byte(right);
  int width = right - left + 1;
  int length = static_cast<int>(std::min<std::size_t>(text.size(), kColumns));
  int column = length < width ? left + (width - length) / 2 : left;
  ShowText(column, row, fg, bg, text);
}

void ClearArea(int x1, int y1, int x2, int y2, int fg, int bg) {
  x1 = Byte(x1);
  y1 = Byte(y1);
  x2 = std::min(Byte(x2), kColumns);
  y2 = Byte(y2);
  if (y2 < y1 || x2 < x1) return;
  Screen& screen = TheScreen();
  FillRect(screen.mutable_cells(), x1, y1, x2, y2, TextAttribute(Byte(fg), Byte(bg)));
}

void ClearRow(int row, int fg, int bg) { ClearArea(1, row, kColumns, row, fg, bg); }

void MoveAreaUp(int x1, int y1, int x2, int y2) {
  x1 = std::max(Byte(x1), 1);
  y1 = std::max(Byte(y1), 1);
  x2 = std::min(Byte(x2), kColumns);
  y2 = std::min(Byte(y2), kRows);
  if (y2 <= y1 || x2 < x1) return;
  Screen::Cells& cells = TheScreen().mutable_cells();
  for (int row = y1; row < y2; ++row) {
    std::copy(cells[row].begin() + (x1 - 1), cells[row].begin() + x2, cells[row - 1].begin() + (x1 - 1));
  }
}

void DrawFilledFrame(int x1, int y1, int x2, int y2, int fg, int bg, int style) {
  x1 = Byte(x1);
  y1 = Byte(y1);
  x2 = Byte(x2);
  y2 = Byte(y2);
  if (x2 < x1 || y2 < y1) return;
  Screen& screen = TheScreen();
  Screen::Cells& cells = screen.mutable_cells();
  std::uint8_t attribute = TextAttribute(Byte(fg), Byte(bg));
  FrameGlyphs g = GlyphsOf(Byte(style));
  for (int column = x1 + 1; column < x2; ++column) {
    PutCell(cells, column, y1, Cell{g.horizontal, attribute});
    PutCell(cells, column, y2, Cell{g.horizontal, attribute});
  }
  for (int row = y1 + 1; row < y2; ++row) {
    PutCell(cells, x1, row, Cell{g.vertical, attribute});
    PutCell(cells, x2, row, Cell{g.vertical, attribute});
  }
  PutCell(cells, x1, y1, Cell{g.top_left, attribute});
  PutCell(cells, x2, y1, Cell{g.top_right, attribute});
  PutCell(cells, x1, y2, Cell{g.bottom_left, attribute});
  PutCell(cells, x2, y2, Cell{g.bottom_right, attribute});
  FillRect(cells, x1 + 1, y1 + 1, x2 - 1, y2 - 1, attribute);
}

void OpenFramedWindow(int x1, int y1, int x2, int y2, int fg, int bg, int style) {
  if (toolkit.window_count == kMaxWindows) return;  // a full stack opens nothing
  const Screen& screen = TheScreen();
  SavedWindow& saved = toolkit.windows[toolkit.window_count++];
  saved.x1 = std::max(Byte(x1), 1);
  saved.y1 = std::max(Byte(y1), 1);
  saved.x2 = std::min(Byte(x2), kColumns);
  saved.y2 = std::min(Byte(y2), kRows);
  saved.cells.clear();
  for (int row = saved.y1; row <= saved.y2; ++row) {
    for (int column = saved.x1; column <= saved.x2; ++column) {
      saved.cells.push_back(screen.cells()[row - 1][column - 1]);
    }
  }
  saved.cursor_column = screen.cursor_column;
  saved.cursor_row = screen.cursor_row;
  saved.cursor_shape = screen.cursor_shape;
  saved.cursor_visible = screen.cursor_visible;
  DrawFilledFrame(x1, y1, x2, y2, fg, bg, style);
}

void CloseTopWindow() {
  if (toolkit.window_count == 0) return;
  SavedWindow& saved = toolkit.windows[--toolkit.window_count];
  Screen& screen = TheScreen();
  Screen::Cells& cells = screen.mutable_cells();
  auto next = saved.cells.begin();
  for (int row = saved.y1; row <= saved.y2; ++row) {
    for (int column = saved.x1; column <= saved.x2; ++column) cells[row - 1][column - 1] = *next++;
  }
  screen.cursor_column = saved.cursor_column;
  screen.cursor_row = saved.cursor_row;
  screen.cursor_shape = saved.cursor_shape;
  screen.cursor_visible = saved.cursor_visible;
}

int OpenWindowCount() { return toolkit.window_count; }

void SetHiddenCursor() {
  Screen& screen = TheScreen();
  screen.cursor_visible = false;
}

void SetNormalCursor() {
  Screen& screen = TheScreen();
  screen.cursor_shape = CursorShape{6, 7};
  screen.cursor_visible = true;
}

// A position off the screen is ignored, so the cursor always stays on it.
void MoveCursor(int column, int row) {
  column = Byte(column);
  row = Byte(row);
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  Screen& screen = TheScreen();
  screen.cursor_column = column;
  screen.cursor_row = row;
}

void WaitKeyOrTime(std::uint16_t milliseconds) {
  platform::Services& sys = platform::Sys();
  FrameBeforeWait();
  int steps = milliseconds / 100 - 1;
  for (int step = 0; step < steps && dosrt::PendingTermination() == 0; ++step) {
    if (!sys.keyboard->KeyCanCome()) return;  // a batch run does not wait
    WaitMilliseconds(100);  // each step is a wait of its own: a resized terminal is drawn
    if (sys.keyboard->KeyWaiting()) {
      sys.keyboard->ReadKey();  // dropped, so it never reaches the shell
      return;
    }
  }
}

void ResetToolkit() { toolkit = {}; }

void InitCursorSaver() {
  const Screen& screen = TheScreen();
  toolkit.start_cursor_shape = screen.cursor_shape;
  toolkit.start_cursor_visible = screen.cursor_visible;
}

void InitWindowStack() { toolkit.window_count = 0; }

void RestoreStartScreen() {
  Screen& screen = TheScreen();
  screen.cursor_shape = toolkit.start_cursor_shape;
  screen.cursor_visible = toolkit.start_cursor_visible;
}

}  // namespace kestran::screen
