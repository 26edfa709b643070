#pragma once
// The screen as plain text (screen_text.h) written to a descriptor.
#include "screen/screen.h"

namespace kestran::platform {

// The errno of the first write that failed, 0 when all went.
int WriteScreenText(int fd, const Screen& screen);

}  // namespace kestran::platform
