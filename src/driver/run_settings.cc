/*
 * Defines the one Settings object the driver shares, starting at its defaults.
 */
#include "driver/run_settings.h"

namespace kestran::driver {

Settings settings;

}  // namespace kestran::driver
