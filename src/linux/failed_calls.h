#pragma once
// A failed system call as the file services answer it: the DOS code, with
// the system's words for the failure.
#include "linux/errno_codes.h"
#include "platform/file_result.h"

namespace kestran::linux {

// The DOS code for the errno value, with its words.
platform::FileResult Failed(int error, Direction direction);

// The errno value's words under a code of the caller's choosing.
platform::FileResult FailedAs(int code, int error);

}  // namespace kestran::linux
