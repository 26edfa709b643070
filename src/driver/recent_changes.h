#pragma once
// The panel of the nine most recent changes: rows 13 to 21 from column 12,
// each line exactly 55 characters, scrolling up from the tenth change on.
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::driver {

inline constexpr int kRecentSlots = 9;
inline constexpr int kRecentLineWidth = 55;

// Empties the slots and sets the line count to 0 (before every scan).
void ResetRecentChanges();
// Adds the line for the changed user of this name, without drawing.
void KeepRecentChange(std::string_view name);
// Draws the panel: the last nine lines kept, oldest at the top.
void ShowRecentChanges();

// Lines added since the slots were emptied.
std::uint32_t RecentChangeCount();

}  // namespace kestran::driver
