/*
 * Pairs a DOS code, mapped from errno or given by the caller, with the system's error text.
 */
#include "linux/failed_calls.h"

#include <cstring>

namespace kestran::linux {

platform::FileResult Failed(int error, Direction direction) { return FailedAs(DosCodeForErrno(error, direction), error); }

platform::FileResult FailedAs(int code, int error) { return platform::FileResult(code, std::strerror(error)); }

}  // namespace kestran::linux
