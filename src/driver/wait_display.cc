/*
 * Tells the user about long waits through one watcher object that recfile calls when such a wait
 * begins and ends. The beginning either writes a notice line or saves the status row and draws
 * over it; the end puts the saved cells back.
 */
#include "driver/wait_display.h"

#include <array>
#include <string>

#include "dosrt/failure_note.h"
#include "driver/number_text.h"
#include "driver/progress_screen.h"
#include "platform/services.h"
#include "recfile/retry.h"
#include "screen/colours.h"
#include "screen/frames.h"
#include "screen/screen.h"
#include "screen/screen_catch_up.h"
#include "screen/toolkit.h"

namespace kestran::driver {

namespace {

using namespace screen::colour;

// "record 12" or the file's own name, "held by another program", the limit.
std::string WaitWords(const recfile::WaitSubject& subject, int limit_seconds) {
  // A record number of 0 or less means the wait is for the file itself, so its name is used.
  std::string what = subject.record > 0 ? "record " + std::string(DecimalText(subject.record).view())
                                        : std::string(subject.file);
  return what + ", held by another program... (up to " + std::to_string(limit_seconds) + " s)";
}

class WaitDisplay : public recfile::WaitWatcher {
 public:
  void LongWaitBegins(const recfile::WaitSubject& subject, int limit_seconds) override {
    platform::Services& sys = platform::Sys();
    shown_ = sys.display->ShowsTheScreen();
    if (!shown_) {
      dosrt::WriteNoticeLine("waiting for " + WaitWords(subject, limit_seconds));
      return;
    }
    screen::CatchUpScreen();
    // Copied before ClearRow wipes the row, as LongWaitEnds restores from this alone. Rows count
    // from 1 but cells() from 0, hence the subtraction.
    row_ = sys.screen->cells()[kStatusRow - 1];
    screen::ClearRow(kStatusRow, kWhite, kBlack);
    screen::ShowTextCentred(kStatusRow, kYellow, kBlinkingBlack, "Waiting for " + WaitWords(subject, limit_seconds));
    screen::FrameBeforeWait();
  }
  void LongWaitEnds() override {
    // After a wait told by a notice line, row_ holds no current copy, and putting it back would
    // spoil the row.
    if (!shown_) return;
    shown_ = false;
    screen::Screen& screen = *platform::Sys().screen;
    for (int column = 1; column <= screen::kColumns; ++column) {
      screen.Put(column, kStatusRow, row_[static_cast<std::size_t>(column - 1)]);
    }
  }

 private:
  bool shown_ = false;
  std::array<screen::Cell, screen::kColumns> row_{};
};

WaitDisplay wait_display;

}  // namespace

// Assigns over the same object, so the pointer given to WatchLongWaits stays good.
void ResetWaitDisplay() { wait_display = {}; }

void ShowLongWaits() { recfile::WatchLongWaits(&wait_display); }

}  // namespace kestran::driver
