/*
 * Ends a run on a one-line message: the area below the header is cleared, the text for the kind is
 * drawn, the cursor is made normal and placed two rows lower, the bell sounds and the program
 * halts.
 */
#include "driver/early_exits.h"
#include "dosrt/runtime.h"
#include "driver/progress_screen.h"
#include "platform/result_codes.h"
#include "screen/colours.h"
#include "screen/console.h"
#include "screen/toolkit.h"

namespace kestran::driver {

namespace {

using namespace screen::colour;
constexpr int kMessageRow = 6;

const char* ErrorMessage(std::uint8_t kind) {
  switch (kind) {
    case kErrorReading: return "An error occurred reading OVUSERS.DAT!";
    case kErrorWriting: return "An error occurred writing OVUSERS.DAT!";
    case kErrorMissing: return "Unable to find OVUSERS.DAT!";
    case kErrorBackup: return "Unable to back up OVUSERS.DAT!";
    case kErrorJournal: return "An error occurred writing OVUSERS.JNL!";
    case kErrorNoRun: return "Nothing to take back in OVUSERS.JNL!";
    case kErrorNotOurs: return "OVUSERS.JNL is not OVUSERS.DAT's journal!";
    // A kind without a text yields null: the caller then draws no message, but still rings the
    // bell and halts.
    default: return nullptr;
  }
}

}  // namespace

void ShowErrorScreen(std::uint8_t kind) {
  ClearBelowHeader();
  if (const char* message = ErrorMessage(kind)) {
    screen::ShowText(1, kMessageRow, kLightRed, kBlinkingBlack, message);
  }
  screen::SetNormalCursor();
  screen::MoveCursor(1, kMessageRow + 2);
  // The bell, then a line end that leaves the cursor at column 1 of the
  // next row.
  screen::ConsoleWrite("\x07\r\n");
  // Nothing may follow this call, since the function is declared as never returning.
  dosrt::Halt(platform::exit_code::kStoppedEarly);
}

}  // namespace kestran::driver
