#include "driver/change_line.h"

#include "driver/direction_word.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"

namespace kestran::driver {

platform::ShortString ChangeWords;

platform::ShortString ChangeLineText() {
  return RecordBuffer.Name() + " was " + DirectionWord() + " from " + OldLevelText + " to " + NewLevelText + ".";
}

void TakeChangeWords() { ChangeWords = ChangeLineText(); }

}  // namespace kestran::driver
