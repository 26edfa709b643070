#include "driver/early_exits.h"
#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/runtime.h"
#include "platform/toolkit.h"

namespace kestran::driver {

namespace {

const char* ErrorMessage(std::uint8_t kind) {
  switch (kind) {
    case kErrorReading: return "An error occurred reading OVUSERS.DAT!";
    case kErrorWriting: return "An error occurred writing OVUSERS.DAT!";
    case kErrorMissing: return "Unable to find OVUSERS.DAT!";
    default: return nullptr;
  }
}

}  // namespace

void ShowErrorScreen(std::uint8_t kind) {
  platform::ClearArea(1, 5, 80, 25, 15, 0);
  if (const char* message = ErrorMessage(kind)) platform::ShowText(1, 6, 12, 8, message);
  platform::SetNormalCursor();
  platform::MoveCursor(1, 8);
  // The bell, then a line end that leaves the cursor at column 1, row 9.
  platform::ConsoleWrite("\x07\r\n");
  platform::Halt(platform::exit_code::kStoppedEarly);
}

}  // namespace kestran::driver
