#include "driver/set_up_run.h"

#include <string>
#include <string_view>

#include "driver/change_line.h"
#include "driver/change_log.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/progress_screen.h"
#include "driver/recent_changes.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "platform/failure_note.h"
#include "platform/file_system.h"
#include "platform/frames.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "support/switches.h"
#include "userfile/user_file.h"

namespace kestran::driver {

namespace {

// Find-first with the archive attribute: a hidden or system file, a
// directory or a device is not a user file. Why not, in `reason`.
bool UserFilePresent(platform::FailureReason& reason) {
  platform::FoundFile found;
  if (platform::Sys().files->FindFirst(userfile::kUserFileName, platform::kAttrArchive, found) == 0) return true;
  reason.KeepCurrent();
  return false;
}

// A level switch was typed, so a usage screen for two levels of 0 was not
// asked for.
bool LevelGiven(std::string_view name) {
  return support::SwitchPresent(name) || support::SwitchHasValue(name);
}

std::int16_t Low16(std::int32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

// A level switch that is absent means 0. One that is given with a value that
// is not a number ("-n 20", "/N=", "/N=2O") is refused: read as 0, it would
// silently change the wrong users.
std::int16_t LevelOrUsage(std::string_view name) {
  std::int32_t value = 0;
  if (support::SwitchNumberForm(name, value) == support::NumberForm::kNotANumber) {
    const platform::ShortString text = support::SwitchText(name);
    std::string cause(name);
    if (text.empty()) {
      cause += ": no number given";
    } else {
      cause += '=';
      cause += text.view();
      cause += ": not a number";
    }
    platform::NoteEndCause(cause);
    ShowUsageScreen();
  }
  return Low16(value);
}

}  // namespace

void SetUpRun() {
  if (platform::FailureReason reason; !UserFilePresent(reason)) {
    NoteFileFailure(userfile::kUserFileName, "not found", platform::dos::kFileNotFound, reason);
    ShowErrorScreen(kErrorMissing);
  }

  RecordIndex = 0;
  ResetRecentChanges();
  ChangedCount = 0;
  NewLevel = 0;
  OldLevel = 0;

  NewLevel = LevelOrUsage("/N");
  OldLevel = LevelOrUsage("/S");
  OldLevelText = support::SwitchText("/S");
  NewLevelText = support::SwitchText("/N");
  QuickMode = support::SwitchPresent("/Q");
  if (NewLevel == 0 && OldLevel == 0) {
    if (LevelGiven("/S") || LevelGiven("/N")) platform::NoteEndCause("both levels are 0: nothing to change");
    ShowUsageScreen();
  }

  Upgrading = NewLevel > OldLevel;
  TakeChangeWordsTail();
  // A "/LOG=" with a value asks for a log even when a later text, such as a
  // Linux path holding "/logs", keeps the switch from counting as present.
  LoggingOn = support::SwitchPresent("/L") || support::SwitchPresent("/LOG") ||
              support::SwitchHasValue("/LOG");
  ShowLoggingState();
  platform::FramePoint();
  if (!support::SwitchText("/LOG").empty()) LogFileName = support::SwitchText("/LOG");

  // A dry run changes nothing, so it has nothing to log.
  if (!LoggingOn || DryRun) return;
  OpenChangeLog();
}

}  // namespace kestran::driver
