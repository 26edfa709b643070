#include "driver/change_line.h"

#include "driver/direction_word.h"
#include "driver/run_counters.h"
#include "support/switches.h"

namespace kestran::driver {

platform::ShortString ChangeLineText() {
  return RecordBuffer.Name() + " was " + DirectionWord() + " from " + support::SwitchText("/S") + " to " +
         support::SwitchText("/N") + ".";
}

}  // namespace kestran::driver
