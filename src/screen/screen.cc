/*
 * Holds the cells behind bounds-checked access, with each write moving the generation on.
 */
#include "screen/screen.h"

namespace kestran::screen {

namespace {
bool Inside(int column, int row) {
  return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
}
}  // namespace

void Screen::Reset() {
  for (auto& row : cells_) row.fill(Cell{});
  cursor_column = 1;
  cursor_row = 1;
  cursor_visible = true;
  cursor_shape = CursorShape{};
  text_attribute = 0x07;
  // Counted on, not set back to 0, so a reset screen differs from the last frame sent.
  ++generation;
}

Cell Screen::At(int column, int row) const {
  if (!Inside(column, row)) return Cell{};
  return cells_[row - 1][column - 1];
}

void Screen::Put(int column, int row, Cell cell) {
  if (!Inside(column, row)) return;
  cells_[row - 1][column - 1] = cell;
  ++generation;
}

std::string Screen::Text(int column, int row, int count) const {
  std::string text;
  // Cells past the edge read as spaces: Text(79, 1, 4) gives two glyphs and two spaces.
  for (int i = 0; i < count; ++i) text += static_cast<char>(At(column + i, row).glyph);
  return text;
}

}  // namespace kestran::screen
