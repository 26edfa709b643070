#include "driver/progress_bar.h"

#include "driver/number_text.h"
#include "driver/run_counters.h"
#include "screen/colours.h"
#include "screen/toolkit.h"

namespace kestran::driver {

namespace {

constexpr int kBarRow = 24;
constexpr int kFirstCellColumn = 23;  // cell k stands at column 22 + k
constexpr int kCells = 40;
constexpr int kFigureColumn = 19;   // two digits and "%"
constexpr int kFullColumn = 18;     // "100%", one column further left
using namespace screen::colour;
constexpr const char* kLit = "\xB2";

// What the bar shows now, so a call draws only the difference.
struct ShownBar {
  int lit_cells = 0;          // cells 1 to lit_cells are lit (cell 40 apart)
  bool last_cell_lit = false;
  int shown_figure = -1;      // -1: the percentage field is blank or covered
  // Records [quiet_from, quiet_until) of a file of quiet_count records show
  // what the bar shows now, so their calls cost a comparison.
  std::int64_t quiet_count = 0, quiet_from = 0, quiet_until = 0;
};
ShownBar bar;

void LightCell(int k) { screen::ShowText(kFirstCellColumn - 1 + k, kBarRow, kLightGreen, kBlack, kLit); }

}  // namespace

int LitCellsBeforeLast(std::int64_t record_index, std::int64_t count) {
  if (count <= 0 || record_index <= 0) return 0;
  // The largest k with k x count < index x 40.
  std::int64_t k = (record_index * kCells - 1) / count;
  return k > kCells - 1 ? kCells - 1 : static_cast<int>(k);
}

int ProgressFigure(std::int64_t record_index, std::int64_t count) {
  if (count <= 0 || record_index <= 0) return 0;
  std::int64_t thousandths = (2000 * record_index + count) / (2 * count);
  return thousandths >= 1000 ? 99 : static_cast<int>(thousandths / 10);
}

void ShowUnlitBar() {
  static const char kBar[] =
      "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
      "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1";
  static_assert(sizeof kBar - 1 == kCells);
  screen::ShowText(kFirstCellColumn, kBarRow, kLightRed, kBlack, kBar);
  ResetProgressBar();
}

void ResetProgressBar() { bar = {}; }

namespace {

// The first record after `record_index` whose cells or figure differ from
// its own, or the last record (which always draws): both only grow with the
// index, so a search finds it.
std::int64_t NextChange(std::int64_t record_index, std::int64_t count) {
  const int cells = LitCellsBeforeLast(record_index, count);
  const int figure = ProgressFigure(record_index, count);
  std::int64_t same = record_index, differs = count - 1;
  while (differs - same > 1) {
    std::int64_t middle = same + (differs - same) / 2;
    if (LitCellsBeforeLast(middle, count) == cells && ProgressFigure(middle, count) == figure) {
      same = middle;
    } else {
      differs = middle;
    }
  }
  return differs;
}

}  // namespace

void ShowProgress(std::int32_t record_index) {
  const std::int64_t count = counters.UserCount;
  if (count <= 0) return;  // no record to show progress for
  if (count == bar.quiet_count && record_index >= bar.quiet_from && record_index < bar.quiet_until) return;

  for (int target = LitCellsBeforeLast(record_index, count); bar.lit_cells < target;) LightCell(++bar.lit_cells);
  const bool last = static_cast<std::int64_t>(record_index) + 1 == count;
  if (last && !bar.last_cell_lit) {
    LightCell(kCells);
    bar.last_cell_lit = true;
  }

  const int figure = ProgressFigure(record_index, count);
  if (figure != bar.shown_figure) {
    screen::ShowText(kFigureColumn, kBarRow, kWhite, kBlue, (TwoDigitText(static_cast<std::uint32_t>(figure)) + "%").view());
    bar.shown_figure = figure;
  }
  if (last) {
    screen::ShowText(kFullColumn, kBarRow, kWhite, kBlue, "100%");
    bar.shown_figure = -1;  // "100%" covers the field
    return;
  }
  if (record_index + 1 < count) {
    bar.quiet_count = count;
    bar.quiet_from = record_index;
    bar.quiet_until = NextChange(record_index, count);
  }
}

}  // namespace kestran::driver
