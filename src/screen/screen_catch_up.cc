/*
 * Holds the one owed drawing the header's inline functions share.
 */
#include "screen/screen_catch_up.h"

namespace kestran::screen::detail {

OwedDrawing owed_drawing;

}  // namespace kestran::screen::detail
