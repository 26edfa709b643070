/*
 * Draws the fixed usage text below the header and then halts the run with the stopped-early exit
 * code, so nothing a caller puts after it is reached. The text is a table of rows and strings, and
 * the cursor's final place is worked out from its last entry.
 */
#include <iterator>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "driver/early_exits.h"
#include "driver/progress_screen.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "platform/result_codes.h"
#include "screen/colours.h"
#include "screen/console.h"
#include "screen/toolkit.h"

namespace kestran::driver {

namespace {

using namespace screen::colour;

struct UsageLine {
  int row;
  const char* text;
};

// Rows 7 and 13 have no entry and so get no text here. The entry with the greatest row must stay
// last: with 16 there, the cursor ends on row 17.
constexpr UsageLine kUsage[] = {
    {6, "USAGE:  KESTRAN /S=10 /N=20 [/L or /LOG= /Q]"},
    {8, "        /S=   is the Security Level to be checked."},
    {9, "        /N=   is the New Security Level to change these users to."},
    {10, "        /L    enables logging all changes to KESTRAN.LOG."},
    {11, "        /LOG= specifies the name of the log file."},
    {12, "        /Q    enables Quick Mode and turns off the fancy screen displays."},
    {14, "/S= & /N= are required."},
    {15, "/L is optional and if omitted, no logging will be performed."},
    {16, "/LOG: can be used instead of /L to specify an alternate log file name."},
};

}  // namespace

void ShowUsageScreen() {
  counters.UsageShown = true;
  // Asked for unless a refusal noted why it is shown.
  dosrt::NoteAnsweredEnd();
  ClearBelowHeader();
  screen::SetNormalCursor();
  for (const UsageLine& line : kUsage) screen::ShowText(1, line.row, kWhite, kBlack, line.text);
  screen::MoveCursor(1, kUsage[std::size(kUsage) - 1].row + 1);  // below the last line
  screen::SetConsoleTextAttribute(settings.SavedTextColour);
  screen::KeepCursorAtEnd();
  dosrt::Halt(platform::exit_code::kStoppedEarly);
}

}  // namespace kestran::driver
