#pragma once
// The screen as plain text, for scripts and for a terminal too small to draw
// on: rows 1 to 25, each row's glyphs as UTF-8 with trailing blanks left out,
// each ended by a line feed, trailing empty rows left out. Allocates nothing,
// so it can run at the end of a crash.
#include <cstddef>

#include "screen/screen.h"

namespace kestran::screen {

// Room for a line of the text: at most 3 bytes per cell and the line feed.
constexpr std::size_t kScreenTextLineCapacity = kColumns * 3 + 1;

// How many lines the text has.
int ScreenTextLines(const Screen& screen);

// Line `index` (0 for row 1) of the text, with its line feed, into `line`;
// returns its length.
std::size_t ScreenTextLine(const Screen& screen, int index, char* line);

// Hands each line of the text in turn to `write(bytes, count)`.
template <class Write>
void ForEachScreenTextLine(const Screen& screen, Write write) {
  char line[kScreenTextLineCapacity];
  const int lines = ScreenTextLines(screen);
  for (int index = 0; index < lines; ++index) write(line, ScreenTextLine(screen, index, line));
}

}  // namespace kestran::screen
