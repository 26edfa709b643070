#include "screen/screen_catch_up.h"

namespace kestran::platform::detail {

void (*pending_catch_up)() = nullptr;

}  // namespace kestran::platform::detail
