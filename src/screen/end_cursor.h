#pragma once
// Where the cursor is left when the program ends, so that the shell's prompt
// never covers what the program drew: where the program put it when that is
// below everything on the screen, otherwise column 1 of the row after the
// last row that holds anything but blanks in the start-up colours. When that
// row is the last one, the cursor goes to the line below the screen
// (cursor_row kRows + 1), which a terminal makes by scrolling.
#include <cstdint>

#include "screen/screen.h"

namespace kestran::screen {

// The last row (1 to 25) that holds more than blanks in the start-up
// colours; 0 when the whole screen is blank.
int LastUsedRow(const Screen& screen, std::uint8_t start_attribute);

void PlaceEndCursor(Screen& screen, std::uint8_t start_attribute);

}  // namespace kestran::screen
