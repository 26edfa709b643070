#pragma once
// The run settings: what this run looks for, what it gives, and how it shows
// and logs its work. Set once by SetUpRun, read-only afterwards.
#include <cstdint>

#include "dosrt/short_string.h"

namespace kestran::driver {

inline constexpr const char* kDefaultLogName = "KESTRAN.LOG";

struct Settings {
  std::int16_t OldLevel = 0;
  std::int16_t NewLevel = 0;
  bool QuickMode = false;
  // NewLevel > OldLevel as signed 16-bit numbers; equal levels are a
  // downgrade.
  bool Upgrading = false;
  bool LoggingOn = false;
  // --dry-run: the user file is only read, and the users who would change
  // are listed as plain text; no log, no screen.
  bool DryRun = false;
  // --backup: before the first change the user file is copied beside it,
  // under its name with .BAK.
  bool KeepBackup = false;
  // --undo: the journal's latest run is taken back; the levels are that
  // run's, swapped.
  bool Undo = false;
  dosrt::ShortString LogFileName = kDefaultLogName;  // unless /LOG names one
  // The /S and /N texts exactly as typed, taken once when the run is set up.
  dosrt::ShortString OldLevelText;
  dosrt::ShortString NewLevelText;
  // The console's text attribute at entry, put back at the end.
  std::uint8_t SavedTextColour = 0x07;
};
extern Settings settings;

}  // namespace kestran::driver
