#include "driver/change_line.h"

#include "driver/direction_word.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"

namespace kestran::driver {

platform::ShortString ChangeWords;

void TakeChangeWords() {
  // Built in place: a change costs no copies of whole counted strings.
  ChangeWords.Assign(RecordBuffer.NameView());
  ChangeWords += " was ";
  ChangeWords += DirectionWord().view();
  ChangeWords += " from ";
  ChangeWords += OldLevelText.view();
  ChangeWords += " to ";
  ChangeWords += NewLevelText.view();
  ChangeWords += ".";
}

}  // namespace kestran::driver
