#pragma once
// How the screens and the log word a run's change.
#include "dosrt/short_string.h"

namespace kestran::driver {

// Index 0 "downgraded", index 1 "upgraded".
extern const dosrt::ShortString DirectionWords[2];
// The word of this run: "upgraded" when Upgrading, else "downgraded".
const dosrt::ShortString& DirectionWord();

}  // namespace kestran::driver
