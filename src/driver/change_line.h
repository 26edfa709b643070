#pragma once
// The words that name one change, the same in the panel and the log.
#include "platform/short_string.h"

namespace kestran::driver {

// The words of the change in progress, built once by TakeChangeWords for
// both the panel and the log.
extern platform::ShortString ChangeWords;

// Name + " was " + direction word + " from " + old level + " to " + new
// level + ".", for the user in the record buffer; the levels as typed.
void TakeChangeWords();

}  // namespace kestran::driver
