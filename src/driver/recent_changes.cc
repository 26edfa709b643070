#include "driver/recent_changes.h"

#include "dosrt/text_helpers.h"
#include "driver/change_line.h"
#include "screen/colours.h"
#include "screen/toolkit.h"

namespace kestran::driver {

namespace {

namespace colour = platform::colour;
constexpr int kPanelColumn = 12;
constexpr int kPanelFirstRow = 13;

constexpr int kPanelLastColumn = kPanelColumn + kRecentLineWidth - 1;
constexpr int kPanelLastRow = kPanelFirstRow + kRecentSlots - 1;

// The slots as a ring: slot i is slots[(oldest + i) % 9], so the panel
// scrolls without moving its lines. A slot keeps the changed user's name
// alone, the rest of the words being the same for every change; a line is
// built, and padded or cut to its 55 cells, when it is drawn.
struct RecentChanges {
  platform::ShortString slots[kRecentSlots];
  int oldest = 0;
  // 32-bit, so a run of more than 65535 changes goes on scrolling.
  std::uint32_t line_count = 0;
};
RecentChanges recent;

void ShowLine(int row, const platform::ShortString& name) {
  platform::ShortString words;
  BuildChangeWords(name, words);
  platform::ShowText(kPanelColumn, row, colour::kBlack, colour::kMagenta,
                     platform::PadToWidth(words, kRecentLineWidth, ' '));
}

}  // namespace

void ResetRecentChanges() { recent = {}; }

void AddRecentChange(std::string_view name) {
  // Every line is 55 cells wide, so the rows above the new one already show
  // their slots: the panel moves up a row when it is full and only the new
  // line is written.
  if (recent.line_count < kRecentSlots) {
    platform::ShortString& slot = recent.slots[recent.line_count];
    slot.Assign(name);
    ShowLine(kPanelFirstRow + static_cast<int>(recent.line_count), slot);
  } else {
    platform::ShortString& slot = recent.slots[recent.oldest];
    recent.oldest = (recent.oldest + 1) % kRecentSlots;
    slot.Assign(name);
    platform::MoveAreaUp(kPanelColumn, kPanelFirstRow, kPanelLastColumn, kPanelLastRow);
    ShowLine(kPanelLastRow, slot);
  }
  ++recent.line_count;
}

void KeepRecentChange(std::string_view name) {
  platform::ShortString& slot = recent.slots[recent.line_count < kRecentSlots ? recent.line_count : recent.oldest];
  if (recent.line_count >= kRecentSlots) recent.oldest = (recent.oldest + 1) % kRecentSlots;
  // Only the name's own bytes are copied.
  slot.Assign(name);
  ++recent.line_count;
}

void ShowRecentChanges() {
  // Every line covers its row of the panel, so the rows in order are all
  // that AddRecentChange's scrolling leaves; rows below the lines so far
  // were never drawn.
  const int rows = recent.line_count < kRecentSlots ? static_cast<int>(recent.line_count) : kRecentSlots;
  for (int i = 0; i < rows; ++i) ShowLine(kPanelFirstRow + i, recent.slots[(recent.oldest + i) % kRecentSlots]);
}

std::uint32_t RecentChangeCount() { return recent.line_count; }

}  // namespace kestran::driver
