#include "screen/screen_catch_up.h"

namespace kestran::platform::detail {

OwedDrawing owed_drawing;

}  // namespace kestran::platform::detail
