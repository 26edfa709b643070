/*
 * Trims blanks by glyph alone, so coloured spaces at a row's end are dropped too.
 */
#include "screen/screen_text.h"

#include "screen/cp437.h"

namespace kestran::screen {

namespace {

// Bytes 0 and 32 both show as a blank.
bool Blank(std::uint8_t glyph) { return glyph == ' ' || glyph == 0; }

int UsedLength(const std::array<Cell, kColumns>& row) {
  int length = kColumns;
  while (length > 0 && Blank(row[length - 1].glyph)) --length;
  return length;
}

}  // namespace

int ScreenTextLines(const Screen& screen) {
  const Screen::Cells& cells = screen.cells();
  int rows = kRows;
  while (rows > 0 && UsedLength(cells[rows - 1]) == 0) --rows;
  return rows;
}

std::size_t ScreenTextLine(const Screen& screen, int index, char* line) {
  // The index is not checked: it must be 0 to 24, and `line` must have room for
  // kScreenTextLineCapacity bytes.
  const std::array<Cell, kColumns>& row = screen.cells()[index];
  std::size_t used = 0;
  const int length = UsedLength(row);
  for (int column = 0; column < length; ++column) {
    const Utf8Glyph& glyph = Cp437Utf8(row[column].glyph);
    for (int i = 0; i < glyph.length; ++i) line[used++] = glyph.bytes[i];
  }
  // An empty row above the last used one still gives its line feed, with length 1.
  line[used++] = '\n';
  return used;
}

}  // namespace kestran::screen
