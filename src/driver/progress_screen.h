#pragma once
// What a normal run shows: the title and header boxes, the logging state,
// the scan windows, the checking line, the running count, the run time and
// the final summary with its closing wait.
#include "dosrt/short_string.h"

namespace kestran::driver {

// The first row below the header box: where a completed run leaves the
// cursor.
inline constexpr int kRowBelowHeaderBox = 12;
// The row of the "Checking" line and the final count.
inline constexpr int kStatusRow = 5;

void ShowHeader();
// The two levels in the header's box, in the words of an upgrade or a
// downgrade (a taking-back shows those of the run it takes back, swapped).
void ShowLevels(const dosrt::ShortString& old_text, const dosrt::ShortString& new_text, bool upgrading);
// Blanks everything below the title box, white on black: the body of every
// screen, the usage and error screens included.
void ClearBelowHeader();
void ShowLoggingState();
// The progress window with the unlit bar, the panel's window and the
// counter's first state (never in quick mode).
void ShowScanFrames();
void ShowCheckingLine();
void ShowChangeCount();
// Also makes RunTimeText.
void ShowRunTime();
// The final count, the number of users checked, the closing wait, and
// (unless in quick mode) the two windows closed again.
void ShowFinalSummary();

}  // namespace kestran::driver
