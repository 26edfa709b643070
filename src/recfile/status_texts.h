#pragma once
// The texts of the statuses an engine object can carry.
#include <cstdint>
#include <span>
#include <string_view>

namespace kestran::recfile {

struct StatusTextEntry {
  std::int16_t first;  // codes first to last share the text
  std::int16_t last;
  std::string_view text;
};

// The 108 entries, in code order.
std::span<const StatusTextEntry> StatusTextTable();

// The text for a status (its low 16 bits taken as signed); the default text
// for a code with no entry.
std::string_view StatusText(std::int16_t code);

constexpr std::string_view kUnknownStatusText = "Unknown error occurred - save number! ";

}  // namespace kestran::recfile
