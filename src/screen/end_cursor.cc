#include "screen/end_cursor.h"

namespace kestran::screen {

namespace {

// A blank shows nothing but its background; its foreground cannot be seen.
bool LooksBlank(Cell cell, std::uint8_t start_attribute) {
  const bool blank_glyph = cell.glyph == ' ' || cell.glyph == 0 || cell.glyph == 0xFF;
  return blank_glyph && (cell.attribute & 0x70) == (start_attribute & 0x70);
}

}  // namespace

int LastUsedRow(const Screen& screen, std::uint8_t start_attribute) {
  const Screen::Cells& cells = screen.cells();
  for (int row = kRows; row >= 1; --row) {
    for (const Cell& cell : cells[row - 1]) {
      if (!LooksBlank(cell, start_attribute)) return row;
    }
  }
  return 0;
}

void PlaceEndCursor(Screen& screen, std::uint8_t start_attribute) {
  const int last = LastUsedRow(screen, start_attribute);
  if (screen.cursor_row > last) return;  // below everything already: it stays
  screen.cursor_column = 1;
  screen.cursor_row = last + 1;
}

}  // namespace kestran::screen
