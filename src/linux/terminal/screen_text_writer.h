#pragma once
// The screen as plain text (screen_text.h) written to a descriptor.
#include "screen/screen.h"

namespace kestran::linux::terminal {

// The errno of the first write that failed, 0 when all went.
int WriteScreenText(int fd, const screen::Screen& screen);

}  // namespace kestran::linux::terminal
