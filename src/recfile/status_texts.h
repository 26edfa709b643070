#pragma once
// The texts of the statuses an engine object can carry.
#include <cstdint>
#include <string_view>

namespace kestran::recfile {

// The text for a status (its low 16 bits taken as signed); the default text
// for a code with no entry.
std::string_view StatusText(std::int16_t code);

constexpr std::string_view kUnknownStatusText = "Unknown error occurred - save number! ";

}  // namespace kestran::recfile
