#pragma once
// A failed system call as the file services answer it: the DOS code, with
// the system's words for the failure noted as the call's reason.
#include "linux/errno_codes.h"

namespace kestran::platform {

// The words for an errno value, noted as the reason of the call that failed.
void NoteErrno(int error);

// The DOS code for the errno value, with its words noted.
int Failed(int error, Direction direction);

}  // namespace kestran::platform
