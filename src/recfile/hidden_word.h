#pragma once
// The engine's hidden word, kept only scrambled: for the version line alone
// (and its tests).
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::recfile {

using dosrt::ShortString;

// Each byte of the text exclusive-or'd with the key's, the key repeated.
ShortString ScrambleText(std::string_view text, std::string_view key);
// The hidden word as it is stored, and its key (ScrambleText of the one
// under the other gives the word).
std::string_view HiddenWordScrambled();
std::string_view HiddenWordKey();

}  // namespace kestran::recfile
