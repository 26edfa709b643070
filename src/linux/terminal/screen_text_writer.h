#pragma once
// The screen as plain text (screen_text.h) written to a descriptor.
#include "screen/screen.h"

namespace kestran::platform {

void WriteScreenText(int fd, const Screen& screen);

}  // namespace kestran::platform
