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
// Adds the line for the changed user of this name and draws the panel.
void AddRecentChange(std::string_view name);
// Adds the line without drawing; ShowRecentChanges then draws the panel as
// the AddRecentChange calls would have left it.
void KeepRecentChange(std::string_view name);
void ShowRecentChanges();

// Lines added since the slots were emptied.
std::uint32_t RecentChangeCount();

}  // namespace kestran::driver
