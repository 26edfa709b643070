#include "driver/set_up_run.h"

#include <string>
#include <string_view>

#include "dosrt/failure_note.h"
#include "driver/change_line.h"
#include "driver/change_log.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/progress_screen.h"
#include "driver/recent_changes.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/unfinished_run.h"
#include "platform/file_system.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "screen/frames.h"
#include "support/switches.h"
#include "userfile/user_file.h"

namespace kestran::driver {

namespace {

// Find-first with the archive attribute: a hidden or system file, a
// directory or a device is not a user file. Why not, in the result.
platform::FileResult FindUserFile() {
  platform::FoundFile found;
  return platform::Sys().files->FindFirst(userfile::kUserFileName, platform::kAttrArchive, found);
}

// "not found in /srv/bbs": where it was looked for, as the system names the
// current directory.
std::string NotFoundWords() {
  std::string directory;
  if (platform::Sys().files->CurrentDirectory(directory) != 0) return "not found in the current directory";
  return "not found in " + directory;
}

// The level switch stands in the line, with a value or without one.
bool LevelTyped(std::string_view name) {
  std::int32_t value = 0;
  return support::SwitchNumberForm(name, value) != support::NumberForm::kAbsent;
}

std::int16_t Low16(std::int32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

// "-s 10 -n 20": a blank where the ":" or "=" belongs. The first such level
// switch on the line is named, with the two ways to write it.
void RefuseBlankBeforeNumber() {
  support::BlankBeforeNumber first;
  std::string_view first_name;
  for (std::string_view name : {"/S", "/N"}) {
    support::BlankBeforeNumber found;
    std::int32_t value = 0;
    if (support::SwitchNumberForm(name, value) != support::NumberForm::kNotANumber) continue;
    if (!support::SwitchText(name).empty() || !support::FindBlankBeforeNumber(name, found)) continue;
    if (first.position != 0 && first.position < found.position) continue;
    first = found;
    first_name = name;
  }
  if (first.position == 0) return;
  const std::string typed(first.typed.view());
  const std::string number(first.number.view());
  dosrt::NoteEndCause(typed + " " + number + ": write a level as " + typed + ":" + number + " or " +
                         std::string(first_name) + "=" + number + ", with no blank");
  ShowUsageScreen();
}

// A level switch given with a value that is not a number ("/N=", "/N=2O")
// is refused: read as 0, it would silently change the wrong users.
std::int16_t LevelOrUsage(std::string_view name) {
  std::int32_t value = 0;
  if (support::SwitchNumberForm(name, value) == support::NumberForm::kNotANumber) {
    const dosrt::ShortString text = support::SwitchText(name);
    std::string cause(name);
    if (text.empty()) {
      cause += ": no number given";
    } else {
      cause += '=';
      cause += text.view();
      cause += ": not a number";
    }
    dosrt::NoteEndCause(cause);
    ShowUsageScreen();
  }
  return Low16(value);
}

// Both levels must be typed, as the usage screen says: one left out would
// otherwise count as 0 and change users no one asked for. Neither typed is
// the usage screen asked for.
void RefuseOneLevelAlone() {
  const bool old_given = LevelTyped("/S");
  const bool new_given = LevelTyped("/N");
  if (old_given == new_given) return;
  const std::string missing = old_given ? "/N=" : "/S=";
  dosrt::NoteEndCause(missing + " is missing: both levels are required (" + missing + "0 gives level 0)");
  ShowUsageScreen();
}

// A taking-back's levels are those of the run it takes back: levels typed
// beside --undo would say something that is not done.
void RefuseLevelsOfAnUndo() {
  if (!LevelTyped("/S") && !LevelTyped("/N")) {
    settings.QuickMode = support::SwitchPresent("/Q");
    return;
  }
  dosrt::NoteEndCause("--undo takes the levels of the run it takes back from the journal: leave out /S= and /N=");
  ShowUsageScreen();
}

}  // namespace

void TakeLevels() {
  RefuseBlankBeforeNumber();
  settings.NewLevel = LevelOrUsage("/N");
  settings.OldLevel = LevelOrUsage("/S");
  RefuseOneLevelAlone();
  settings.OldLevelText = support::SwitchText("/S");
  settings.NewLevelText = support::SwitchText("/N");
  settings.QuickMode = support::SwitchPresent("/Q");
  if (settings.NewLevel == 0 && settings.OldLevel == 0) {
    if (LevelTyped("/S")) dosrt::NoteEndCause("both levels are 0: nothing to change");
    ShowUsageScreen();
  }

  settings.Upgrading = settings.NewLevel > settings.OldLevel;
  TakeChangeWordsTail();
}

void SetUpRun() {
  if (platform::FileResult found = FindUserFile(); !found.ok()) {
    NoteFileFailure(userfile::kUserFileName, NotFoundWords(), platform::dos::kFileNotFound, found);
    ShowErrorScreen(kErrorMissing);
  }

  counters.RecordIndex = 0;
  ResetRecentChanges();
  counters.ChangedCount = 0;
  settings.NewLevel = 0;
  settings.OldLevel = 0;

  if (settings.Undo) {
    RefuseLevelsOfAnUndo();
  } else {
    TakeLevels();
  }
  // A "/LOG=" with a value asks for a log even when a later text, such as a
  // Linux path holding "/logs", keeps the switch from counting as present.
  settings.LoggingOn = support::SwitchPresent("/L") || support::SwitchPresent("/LOG") ||
              support::SwitchHasValue("/LOG");
  ShowLoggingState();
  screen::FramePoint();
  if (!support::SwitchText("/LOG").empty()) settings.LogFileName = support::SwitchText("/LOG");

  // A dry run changes nothing, so it has nothing to log or to tell.
  if (settings.DryRun) return;
  // Before this run's own log block: the last run's block comes first.
  TellOfAnUnfinishedRun();
  if (!settings.LoggingOn) return;
  OpenChangeLog();
}

}  // namespace kestran::driver
