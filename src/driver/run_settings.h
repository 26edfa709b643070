#pragma once
// The run settings: what this run looks for, what it gives, and how it shows
// and logs its work. Set once by SetUpRun, read-only afterwards.
#include <cstdint>

#include "dosrt/short_string.h"

namespace kestran::driver {

extern std::int16_t OldLevel;
extern std::int16_t NewLevel;
extern bool QuickMode;
// NewLevel > OldLevel as signed 16-bit numbers; equal levels are a downgrade.
extern bool Upgrading;
extern bool LoggingOn;
// --dry-run: the user file is only read, and the users who would change are
// listed as plain text; no log, no screen.
extern bool DryRun;
// --backup: before the first change the user file is copied beside it, under
// its name with .BAK.
extern bool KeepBackup;
extern platform::ShortString LogFileName;  // "KESTRAN.LOG" unless /LOG names one
// The /S and /N texts exactly as typed, taken once when the run is set up.
extern platform::ShortString OldLevelText;
extern platform::ShortString NewLevelText;
// The console's text attribute at entry, put back at the end.
extern std::uint8_t SavedTextColour;

inline constexpr const char* kDefaultLogName = "KESTRAN.LOG";

// Back to the values a run starts with.
void ResetRunSettings();

}  // namespace kestran::driver
