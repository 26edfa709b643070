#pragma once
// The engine's version line.
#include <string_view>

namespace kestran::recfile {

// The engine's start-up step: the line, when the first argument is the
// engine's hidden word.
void ShowVersionIfAsked();
// The line it shows: "K_RF version 1.0".
std::string_view EngineVersionLine();

}  // namespace kestran::recfile
