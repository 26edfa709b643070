#pragma once
// The screen as plain text, for scripts and for a terminal too small to draw
// on: rows 1 to 25, each row's glyphs as UTF-8 with trailing blanks left out,
// each ended by a line feed, trailing empty rows left out. Allocates nothing,
// so it can run at the end of a crash.
#include "screen/screen.h"

namespace kestran::platform {

void WriteScreenText(int fd, const Screen& screen);

}  // namespace kestran::platform
