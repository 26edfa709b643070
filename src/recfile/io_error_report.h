#pragma once
// The framed I/O error report, the status texts, and the version line.
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::recfile {

using platform::ShortString;

// The report for a non-zero status, then the alarm, 500 ms, and the end of
// the program with the status's low 16 bits as exit code. Returns at once
// for status 0. Both ReportError operations come here.
void ReportIoError(std::int32_t status, std::string_view message);

// "(" + code + ") " + text from the table of 108 entries.
ShortString IoErrorText(std::int32_t code);
ShortString TrimUpper(std::string_view text);
ShortString CentringIndent(std::int16_t length);
void AlarmSweep();
ShortString ScrambleText(std::string_view text, std::string_view key);
// The engine's start-up step.
void ShowVersionIfAsked();
// The line it shows: "K_RF version 1.0".
std::string_view EngineVersionLine();
// The hidden word as it is stored, and its key (ScrambleText of the one
// under the other gives the word).
std::string_view HiddenWordScrambled();
std::string_view HiddenWordKey();

}  // namespace kestran::recfile
