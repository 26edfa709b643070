#pragma once
// The screen model: 80 x 25 cells of a code page 437 byte and an attribute,
// the cursor, and the console's current text attribute. Every toolkit
// operation and every console write changes only this model; a Display turns
// it into terminal output.
#include <array>
#include <cstdint>
#include <string>

namespace kestran::screen {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Cell {
  std::uint8_t glyph = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

// Cursor scan lines as the video BIOS keeps them.
struct CursorShape {
  std::uint8_t start = 6;
  std::uint8_t end = 7;
  bool operator==(const CursorShape&) const = default;
};

class Screen {
 public:
  Screen() { Reset(); }

  // Start-of-program state: blank cells in 0x07, cursor at (1, 1), visible,
  // shape 6-7, text attribute 0x07.
  void Reset();

  // 1-based column and row; out-of-range positions are ignored by Put and
  // give a blank cell from At.
  Cell At(int column, int row) const;
  void Put(int column, int row, Cell cell);
  std::uint8_t GlyphAt(int column, int row) const { return At(column, row).glyph; }
  std::uint8_t AttributeAt(int column, int row) const { return At(column, row).attribute; }

  // The glyph bytes of cells [column, column + count) of a row, as a string.
  std::string Text(int column, int row, int count) const;
  // A whole row's glyph bytes (80 of them).
  std::string RowText(int row) const { return Text(1, row, kColumns); }

  int cursor_column = 1;
  // kRows + 1 only at the end of the program: the line below the screen,
  // where the shell's prompt goes when the screen is full to its last row.
  int cursor_row = 1;
  bool cursor_visible = true;
  CursorShape cursor_shape;
  // The console's current text attribute.
  std::uint8_t text_attribute = 0x07;

  // Moves on with every write access to the cells, so a frame point can tell
  // at once that nothing changed since the last frame.
  std::uint64_t generation = 0;

  using Cells = std::array<std::array<Cell, kColumns>, kRows>;
  const Cells& cells() const { return cells_; }
  Cells& mutable_cells() { ++generation; return cells_; }

 private:
  Cells cells_{};
};

}  // namespace kestran::screen
