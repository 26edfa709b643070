#include "driver/recent_changes.h"

#include "dosrt/text_helpers.h"
#include "driver/change_line.h"
#include "screen/colours.h"
#include "screen/toolkit.h"

namespace kestran::driver {

namespace {

namespace colour = screen::colour;
constexpr int kPanelColumn = 12;
constexpr int kPanelFirstRow = 13;

// The slots as a ring: slot i is slots[(oldest + i) % 9], so the panel
// scrolls without moving its lines. A slot keeps the changed user's name
// alone, the rest of the words being the same for every change; a line is
// built, and padded or cut to its 55 cells, when it is drawn.
struct RecentChanges {
  dosrt::ShortString slots[kRecentSlots];
  int oldest = 0;
  // 32-bit, so a run of more than 65535 changes goes on scrolling.
  std::uint32_t line_count = 0;
};
RecentChanges recent;

void ShowLine(int row, const dosrt::ShortString& name) {
  dosrt::ShortString words;
  BuildChangeWords(name, words);
  screen::ShowText(kPanelColumn, row, colour::kBlack, colour::kMagenta,
                     dosrt::PadToWidth(words, kRecentLineWidth, ' '));
}

}  // namespace

void ResetRecentChanges() { recent = {}; }

void KeepRecentChange(std::string_view name) {
  dosrt::ShortString& slot = recent.slots[recent.line_count < kRecentSlots ? recent.line_count : recent.oldest];
  if (recent.line_count >= kRecentSlots) recent.oldest = (recent.oldest + 1) % kRecentSlots;
  // Only the name's own bytes are copied.
  slot.Assign(name);
  ++recent.line_count;
}

void ShowRecentChanges() {
  // Every line covers its row of the panel, so the rows in order are what a
  // panel scrolled line by line would show; rows below the lines so far are
  // never drawn.
  const int rows = recent.line_count < kRecentSlots ? static_cast<int>(recent.line_count) : kRecentSlots;
  for (int i = 0; i < rows; ++i) ShowLine(kPanelFirstRow + i, recent.slots[(recent.oldest + i) % kRecentSlots]);
}

std::uint32_t RecentChangeCount() { return recent.line_count; }

}  // namespace kestran::driver
