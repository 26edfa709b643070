#pragma once
// The run-time error trap: an exit handler that records a fatal run-time
// error in MORVETIX.ERR and paints a shaded notice.
#include <cstdint>

#include "dosrt/short_string.h"

namespace kestran::errtrap {

// Back to the state a run finds (the program's reset; tests).
void ResetErrorTrap();
void InstallErrorTrap();
void ErrorTrapHandler();
// Category word, " ERROR: ", message.
dosrt::ShortString ErrorText(std::int16_t code);

}  // namespace kestran::errtrap
