#pragma once
// A failed system call as the file services answer it: the DOS code, with
// the system's words for the failure.
#include "linux/errno_codes.h"
#include "platform/file_result.h"

namespace kestran::platform {

// The DOS code for the errno value, with its words.
FileResult Failed(int error, Direction direction);

// The errno value's words under a code of the caller's choosing.
FileResult FailedAs(int code, int error);

}  // namespace kestran::platform
