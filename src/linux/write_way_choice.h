#pragma once
// For tests of both ways of writing in one process: the way chosen for the
// process is set, as if the kernel had offered it. False, with the way left
// as it was, when io_uring cannot be had here.
#include "linux/batch_writes.h"

namespace kestran::linux {

bool UseWriteWay(WriteWay way);
// The way is chosen again at the next ask, as in a new process (the ring,
// if there was one, is closed).
void ForgetWriteWay();

}  // namespace kestran::linux
