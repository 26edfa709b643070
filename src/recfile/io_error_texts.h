#pragma once
// The lines of the I/O error report, for the report alone (and its tests).
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::recfile {

using dosrt::ShortString;

// "(" + code + ") " + text from the table of 108 entries.
ShortString IoErrorText(std::int32_t code);
ShortString TrimUpper(std::string_view text);
// The blanks that centre a line of this length in the report's frame.
ShortString CentringIndent(std::int16_t length);

}  // namespace kestran::recfile
