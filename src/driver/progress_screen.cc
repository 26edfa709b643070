#include "driver/progress_screen.h"

#include "driver/direction_word.h"
#include "driver/number_text.h"
#include "driver/progress_bar.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver/termination_stop.h"
#include "platform/colours.h"
#include "platform/frames.h"
#include "platform/text_helpers.h"
#include "platform/toolkit.h"
#include "support/date_time_text.h"
#include "support/switches.h"

namespace kestran::driver {

using platform::ShortString;
using platform::ShowText;

namespace {

using namespace platform::colour;

// The whole count in the run's colour, and the words after it on row 10 of
// the header box. The largest count and the longer words end at column 44,
// clear of the run time at column 51.
void ShowCountLine(int count_colour) {
  ShortString count = platform::IntegerText(ChangedCount);
  ShowText(12, 10, count_colour, kBlue, count);
  ShortString words = ChangedCount == 1 ? " user was " + DirectionWord() + "!"
                                        : " users were " + DirectionWord() + "!";
  ShowText(12 + static_cast<int>(count.size()), 10, kWhite, kBlue, words);
}

}  // namespace

void ShowHeader() {
  platform::ClearArea(1, 1, 80, 25, kWhite, kBlack);
  platform::DrawFilledFrame(1, 1, 80, 4, kBlue, kMagenta, 4);
  platform::ShowTextBetween(1, 40, 2, kWhite, kMagenta, "Adjust Orvandel Security Levels");
  platform::ShowTextBetween(40, 80, 2, kYellow, kMagenta, "KESTRAN.EXE v1.0");
  platform::ShowTextBetween(1, 40, 3, kBlack, kMagenta, "Speed courtesy K_RF from Vorn" "\xF9" "Hal");
  platform::ShowTextBetween(40, 80, 3, kWhite, kMagenta, support::DateText());
  ClearBelowHeader();
  platform::DrawFilledFrame(10, 6, 70, 11, kYellow, kBlue, 4);

  ShowText(12, 7, kWhite, kBlue, "Checking Users with a Security Level of ");
  ShortString old_text = support::SwitchText("/S");
  ShowText(52, 7, kYellow, kBlue, old_text);
  ShowText(52 + static_cast<int>(old_text.size()), 7, kWhite, kBlue, ",");

  // The wording follows the full switch numbers, as typed.
  int column;
  if (support::SwitchNumber("/S") < support::SwitchNumber("/N")) {
    ShowText(12, 8, kWhite, kBlue, "and upgrading them to Level ");
    column = 40;
  } else {
    ShowText(12, 8, kWhite, kBlue, "and downgrading them to Level ");
    column = 42;
  }
  ShortString new_text = support::SwitchText("/N");
  ShowText(column, 8, kYellow, kBlue, new_text);
  ShowText(column + static_cast<int>(new_text.size()), 8, kWhite, kBlue, " Security.");

  ShowText(12, 9, kWhite, kBlue, "Logging is turned ");
}

void ClearBelowHeader() { platform::ClearArea(1, 5, 80, 25, kWhite, kBlack); }

void ShowLoggingState() { ShowText(30, 9, kYellow, kBlue, LoggingOn ? "On." : "Off."); }

void ShowScanFrames() {
  platform::OpenFramedWindow(16, 23, 63, 25, kYellow, kBlue, 1);
  ShowUnlitBar();
  platform::OpenFramedWindow(10, 12, 70, 22, kBlue, kMagenta, 2);
  ShowText(12, 10, kWhite, kBlue, "0");
  ShowText(13, 10, kWhite, kBlue, " users changed!");
}

void ShowCheckingLine() {
  platform::ShowTextCentred(5, kYellow, kBlinkingBlack,
                            "Checking " + DecimalText(UserCount) + " users....");
}

void ShowChangeCount() { ShowCountLine(Upgrading ? kLightGreen : kLightRed); }

void ShowRunTime() {
  RunTimeText = RunTimeFromMilliseconds(support::ElapsedMilliseconds(RunStart, RunStop));
  ShowText(51, 10, kWhite, kBlue, "Run Time: ");
  ShowText(61, 10, kYellow, kBlue, RunTimeDisplay(RunTimeText));
}

void ShowFinalSummary() {
  ShowCountLine(kBlink + (Upgrading ? kLightGreen : kLightRed));
  platform::ClearRow(5, kWhite, kBlack);
  platform::ShowTextCentred(5, kYellow, kBlack, DecimalText(UserCount) + " users were checked!");
  platform::WaitKeyOrTime(3000);
  EndIfTerminationRequested();
  if (!QuickMode) {
    platform::CloseTopWindow();  // the panel of recent changes
    platform::CloseTopWindow();  // the progress window
  }
  platform::FramePoint();
}

}  // namespace kestran::driver
