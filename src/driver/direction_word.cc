/*
 * Holds the two words and picks one by the run's Upgrading setting.
 */
#include "driver/direction_word.h"

#include "driver/run_settings.h"

namespace kestran::driver {

const dosrt::ShortString DirectionWords[2] = {"downgraded", "upgraded"};

const dosrt::ShortString& DirectionWord() { return DirectionWords[settings.Upgrading ? 1 : 0]; }

}  // namespace kestran::driver
