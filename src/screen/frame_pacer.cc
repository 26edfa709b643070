/*
 * Records what Changed compares against: the generation stands for the cells, while the cursor is
 * kept field by field.
 */
#include "screen/frame_pacer.h"

namespace kestran::screen {

void FramePacer::Sent(const Screen& screen) {
  sent_any_ = true;
  generation_ = screen.generation;
  column_ = screen.cursor_column;
  row_ = screen.cursor_row;
  visible_ = screen.cursor_visible;
  shape_ = screen.cursor_shape;
  sent_ns_ = clock_.CoarseMonotonicNanoseconds();
}

}  // namespace kestran::screen
