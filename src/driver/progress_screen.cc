#include "driver/progress_screen.h"

#include <cstdint>
#include <string_view>

#include "dosrt/termination.h"
#include "dosrt/text_helpers.h"
#include "driver/direction_word.h"
#include "driver/number_text.h"
#include "driver/progress_bar.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver/termination_stop.h"
#include "screen/colours.h"
#include "screen/frames.h"
#include "screen/screen.h"
#include "screen/toolkit.h"
#include "support/date_time_text.h"
#include "support/switches.h"

namespace kestran::driver {

using dosrt::ShortString;
using screen::ShowText;

namespace {

using namespace screen::colour;

// The title box, rows 1 to 4, and below it the header box with its lines
// from column 12: the levels on row 7, the wording on row 8, the logging
// state on row 9, the count and the run time on row 10. Row 5 carries the
// checking line and the final summary.
constexpr int kTitleBottom = 4;
constexpr int kTitleMiddle = 40;  // the title's two halves meet here
constexpr int kNameRow = 2, kCreditRow = 3;
constexpr int kHeaderLeft = 10, kHeaderTop = 6, kHeaderRight = 70, kHeaderBottom = kRowBelowHeaderBox - 1;
constexpr int kLineColumn = 12;
constexpr int kLevelsRow = 7, kWordingRow = 8, kLoggingRow = 9, kCountRow = 10;
constexpr int kRunTimeColumn = 51;
constexpr std::string_view kLoggingWords = "Logging is turned ";
constexpr std::string_view kRunTimeWords = "Run Time: ";
// The windows of a scan: the progress bar's and the panel of recent changes.
constexpr int kProgressLeft = 16, kProgressTop = 23, kProgressRight = 63, kProgressBottom = 25;
constexpr int kPanelLeft = 10, kPanelTop = 12, kPanelRight = 70, kPanelBottom = 22;
constexpr int kSingleFrame = 1, kDoubleFrame = 2, kHeaderFrame = 4;
// The closing wait: 2.9 seconds in steps of 100 ms, or until a key.
constexpr std::uint16_t kClosingWaitMs = 3000;

int After(int column, std::string_view text) { return column + static_cast<int>(text.size()); }

// The whole count in the run's colour, and the words after it on the count
// row of the header box. The largest count and the longer words end at
// column 44, clear of the run time.
void ShowCountLine(int count_colour) {
  ShortString count = dosrt::IntegerText(counters.ChangedCount);
  ShowText(kLineColumn, kCountRow, count_colour, kBlue, count);
  ShortString words = counters.ChangedCount == 1 ? " user was " + DirectionWord() + "!"
                                        : " users were " + DirectionWord() + "!";
  ShowText(After(kLineColumn, count), kCountRow, kWhite, kBlue, words);
}

}  // namespace

void ShowLevels(const ShortString& old_text, const ShortString& new_text, bool upgrading) {
  screen::ClearArea(kLineColumn, kLevelsRow, kHeaderRight - 1, kWordingRow, kWhite, kBlue);
  constexpr std::string_view kLevelWords = "Checking Users with a Security Level of ";
  ShowText(kLineColumn, kLevelsRow, kWhite, kBlue, kLevelWords);
  ShowText(After(kLineColumn, kLevelWords), kLevelsRow, kYellow, kBlue, old_text);
  ShowText(After(After(kLineColumn, kLevelWords), old_text), kLevelsRow, kWhite, kBlue, ",");
  const std::string_view wording = upgrading ? "and upgrading them to Level " : "and downgrading them to Level ";
  ShowText(kLineColumn, kWordingRow, kWhite, kBlue, wording);
  ShowText(After(kLineColumn, wording), kWordingRow, kYellow, kBlue, new_text);
  ShowText(After(After(kLineColumn, wording), new_text), kWordingRow, kWhite, kBlue, " Security.");
}

void ShowHeader() {
  screen::ClearArea(1, 1, screen::kColumns, screen::kRows, kWhite, kBlack);
  screen::DrawFilledFrame(1, 1, screen::kColumns, kTitleBottom, kBlue, kMagenta, kHeaderFrame);
  const int left = 1, middle = kTitleMiddle, right = screen::kColumns;
  screen::ShowTextBetween(left, middle, kNameRow, kWhite, kMagenta, "Adjust Orvandel Security Levels");
  screen::ShowTextBetween(middle, right, kNameRow, kYellow, kMagenta, "KESTRAN.EXE v1.0");
  screen::ShowTextBetween(left, middle, kCreditRow, kBlack, kMagenta, "Speed courtesy K_RF from Vorn" "\xF9" "Hal");
  screen::ShowTextBetween(middle, right, kCreditRow, kWhite, kMagenta, support::DateText());
  ClearBelowHeader();
  screen::DrawFilledFrame(kHeaderLeft, kHeaderTop, kHeaderRight, kHeaderBottom, kYellow, kBlue, kHeaderFrame);

  // The wording follows the full switch numbers, as typed.
  ShowLevels(support::SwitchText("/S"), support::SwitchText("/N"),
             support::SwitchNumber("/S") < support::SwitchNumber("/N"));
  ShowText(kLineColumn, kLoggingRow, kWhite, kBlue, kLoggingWords);
}

void ClearBelowHeader() {
  screen::ClearArea(1, kStatusRow, screen::kColumns, screen::kRows, kWhite, kBlack);
}

void ShowLoggingState() {
  ShowText(After(kLineColumn, kLoggingWords), kLoggingRow, kYellow, kBlue, settings.LoggingOn ? "On." : "Off.");
}

void ShowScanFrames() {
  screen::OpenFramedWindow(kProgressLeft, kProgressTop, kProgressRight, kProgressBottom, kYellow, kBlue,
                             kSingleFrame);
  ShowUnlitBar();
  screen::OpenFramedWindow(kPanelLeft, kPanelTop, kPanelRight, kPanelBottom, kBlue, kMagenta, kDoubleFrame);
  ShowText(kLineColumn, kCountRow, kWhite, kBlue, "0");
  ShowText(After(kLineColumn, "0"), kCountRow, kWhite, kBlue, " users changed!");
}

void ShowCheckingLine() {
  screen::ShowTextCentred(kStatusRow, kYellow, kBlinkingBlack,
                            "Checking " + DecimalText(counters.UserCount) + " users....");
}

void ShowChangeCount() { ShowCountLine(settings.Upgrading ? kLightGreen : kLightRed); }

void ShowRunTime() {
  counters.RunTimeText = RunTimeBetween(counters.RunStart, counters.RunStop);
  ShowText(kRunTimeColumn, kCountRow, kWhite, kBlue, kRunTimeWords);
  ShowText(After(kRunTimeColumn, kRunTimeWords), kCountRow, kYellow, kBlue, RunTimeDisplay(counters.RunTimeText));
}

void ShowFinalSummary() {
  ShowCountLine(kBlink + (settings.Upgrading ? kLightGreen : kLightRed));
  screen::ClearRow(kStatusRow, kWhite, kBlack);
  screen::ShowTextCentred(kStatusRow, kYellow, kBlack, DecimalText(counters.UserCount) + " users were checked!");
  screen::WaitKeyOrTime(kClosingWaitMs);
  // The scan is complete: Ctrl-C at the terminal now ends the wait as any
  // key does, while a request sent from outside still ends the program.
  if (dosrt::TerminationFromKeyboard()) dosrt::ClearTermination();
  EndIfTerminationRequested();
  if (!settings.QuickMode) {
    screen::CloseTopWindow();  // the panel of recent changes
    screen::CloseTopWindow();  // the progress window
  }
  screen::FramePoint();
}

}  // namespace kestran::driver
