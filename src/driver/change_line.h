#pragma once
// The words that name one change, the same in the panel and the log.
#include <string_view>

#include "platform/short_string.h"

namespace kestran::driver {

// The words of the change in progress, built once by TakeChangeWords for
// both the panel and the log.
extern platform::ShortString ChangeWords;

// " was " + direction word + " from " + old level + " to " + new level +
// ".", the levels as typed: the same for every change of a run, so it is
// built once, when the levels are known.
void TakeChangeWordsTail();

// The words of a change: the user's name, then the tail.
void BuildChangeWords(std::string_view name, platform::ShortString& words);
// The same into ChangeWords.
void TakeChangeWords(std::string_view name);

}  // namespace kestran::driver
