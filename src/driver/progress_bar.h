#pragma once
// The 40-cell bar on row 24 (columns 23 to 62) and the two-digit percentage
// beside it, for the record about to be read.
#include <cstdint>

namespace kestran::driver {

// Forty unlit cells; forgets what the bar showed (a new scan).
void ShowUnlitBar();
// Forgets what the bar showed without drawing (a new run).
void ResetProgressBar();
// Lights the cells and shows the figure for record `record_index` of
// UserCount. The bar only grows, so each call draws only what changed.
void ShowProgress(std::int32_t record_index);

// The figure for a record: 1000 x index / count rounded half up, cut to two
// digits; 99 when that reaches 1000 before the last record.
int ProgressFigure(std::int64_t record_index, std::int64_t count);
// Cells 1 to 39 lit for a record: those with index x 40 > k x count.
int LitCellsBeforeLast(std::int64_t record_index, std::int64_t count);

}  // namespace kestran::driver
