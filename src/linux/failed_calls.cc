#include "linux/failed_calls.h"

#include <cstring>

namespace kestran::platform {

FileResult Failed(int error, Direction direction) { return FailedAs(DosCodeForErrno(error, direction), error); }

FileResult FailedAs(int code, int error) { return FileResult(code, std::strerror(error)); }

}  // namespace kestran::platform
