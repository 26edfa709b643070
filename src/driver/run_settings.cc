#include "driver/run_settings.h"

namespace kestran::driver {

std::int16_t OldLevel = 0;
std::int16_t NewLevel = 0;
bool QuickMode = false;
bool Upgrading = false;
bool LoggingOn = false;
bool DryRun = false;
bool KeepBackup = false;
platform::ShortString LogFileName = kDefaultLogName;
platform::ShortString OldLevelText;
platform::ShortString NewLevelText;
std::uint8_t SavedTextColour = 0x07;

void ResetRunSettings() {
  OldLevel = 0;
  NewLevel = 0;
  QuickMode = false;
  Upgrading = false;
  LoggingOn = false;
  DryRun = false;
  KeepBackup = false;
  LogFileName = kDefaultLogName;
  OldLevelText = platform::ShortString();
  NewLevelText = platform::ShortString();
  SavedTextColour = 0x07;
}

}  // namespace kestran::driver
