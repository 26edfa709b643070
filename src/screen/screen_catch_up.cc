/*
 * Holds the single put-off drawing that all users of the header share.
 */
#include "screen/screen_catch_up.h"

namespace kestran::platform::detail {

void (*pending_catch_up)() = nullptr;
unsigned pending_for_services = 0;

}  // namespace kestran::platform::detail
