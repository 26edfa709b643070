#include "driver/recent_changes.h"

#include "driver/change_line.h"
#include "platform/colours.h"
#include "platform/text_helpers.h"
#include "platform/toolkit.h"

namespace kestran::driver {

namespace {

namespace colour = platform::colour;
constexpr int kPanelColumn = 12;
constexpr int kPanelFirstRow = 13;

platform::ShortString slots[kRecentSlots];
// 32-bit, so a run of more than 65535 changes goes on scrolling.
std::uint32_t line_count = 0;

}  // namespace

void ResetRecentChanges() {
  for (auto& slot : slots) slot = platform::ShortString();
  line_count = 0;
}

void AddRecentChange() {
  const platform::ShortString line = platform::PadToWidth(ChangeWords, kRecentLineWidth, ' ');
  if (line_count < kRecentSlots) {
    slots[line_count] = line;
  } else {
    for (int i = 0; i < kRecentSlots - 1; ++i) slots[i] = slots[i + 1];
    slots[kRecentSlots - 1] = line;
  }
  for (int i = 0; i < kRecentSlots; ++i) {
    platform::ShowText(kPanelColumn, kPanelFirstRow + i, colour::kBlack, colour::kMagenta, slots[i]);
  }
  ++line_count;
}

std::uint32_t RecentChangeCount() { return line_count; }

}  // namespace kestran::driver
