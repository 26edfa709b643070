/*
 * Maps an errno value to a DOS code in two steps: by the error itself, then, for errors not
 * listed, by what the call was doing.
 */
#include "linux/errno_codes.h"

#include <cerrno>

#include "platform/result_codes.h"

namespace kestran::linux {

int DosCodeForErrno(int error, Direction direction) {
  switch (error) {
    case ENOENT: return platform::dos::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return platform::dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return platform::dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK: return platform::dos::kAccessDenied;
    // Write-protected: waiting cannot clear it, so it is no sharing conflict.
    case EROFS: return platform::dos::kWriteProtected;
    case EBADF: return platform::dos::kInvalidHandle;
    case ENOMEM: return platform::dos::kInsufficientMemory;
    case EEXIST: return platform::dos::kFileExists;
    case EXDEV: return platform::dos::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    // These four depend on the direction too, but an open counts as a write here: ENOSPC on an
    // open is a write fault, not access denied.
    case EIO: return direction == Direction::kRead ? platform::dos::kReadFault : platform::dos::kWriteFault;
    default: break;
  }
  switch (direction) {
    case Direction::kRead: return platform::dos::kReadFault;
    case Direction::kWrite: return platform::dos::kWriteFault;
    case Direction::kOpen: break;
  }
  // Reached for opens only, as with an unlisted EINVAL.
  return platform::dos::kAccessDenied;
}

}  // namespace kestran::linux
