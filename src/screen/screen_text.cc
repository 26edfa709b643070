#include "screen/screen_text.h"

#include "screen/cp437.h"
#include "linux/terminal/output_buffer.h"

namespace kestran::platform {

namespace {

// Bytes 0 and 32 both show as a blank.
bool Blank(std::uint8_t glyph) { return glyph == ' ' || glyph == 0; }

int UsedLength(const std::array<Cell, kColumns>& row) {
  int length = kColumns;
  while (length > 0 && Blank(row[length - 1].glyph)) --length;
  return length;
}

}  // namespace

void WriteScreenText(int fd, const Screen& screen) {
  const Screen::Cells& cells = screen.cells();
  int rows = kRows;
  while (rows > 0 && UsedLength(cells[rows - 1]) == 0) --rows;

  // Whole rows at a time, at most 3 bytes per cell and the line feed.
  char line[kColumns * 3 + 1];
  for (int row = 0; row < rows; ++row) {
    std::size_t used = 0;
    const int length = UsedLength(cells[row]);
    for (int column = 0; column < length; ++column) {
      const Utf8Glyph& glyph = Cp437Utf8(cells[row][column].glyph);
      for (int i = 0; i < glyph.length; ++i) line[used++] = glyph.bytes[i];
    }
    line[used++] = '\n';
    WriteFully(fd, line, used);
  }
}

}  // namespace kestran::platform
