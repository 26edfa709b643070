/*
 * A first switch settles the errors it names, and the rest drop to a second switch that looks at
 * the direction alone.
 */
#include "linux/errno_codes.h"

#include <cerrno>

#include "platform/result_codes.h"

namespace kestran::platform {

int DosCodeForErrno(int error, Direction direction) {
  switch (error) {
    // The number alone cannot tell a missing file from a missing directory, so OpenCode, Rename
    // and FindFirst send ENOENT to MissingCode instead.
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    // On Linux EAGAIN has this same value, so a label for it would not compile.
    case EWOULDBLOCK: return dos::kAccessDenied;
    // Write-protected: waiting cannot clear it, so it is no sharing conflict.
    case EROFS: return dos::kWriteProtected;
    case EBADF: return dos::kInvalidHandle;
    case ENOMEM: return dos::kInsufficientMemory;
    case EEXIST: return dos::kFileExists;
    case EXDEV: return dos::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    // Only kRead is singled out, so ENOSPC while creating a file under kOpen gives kWriteFault,
    // not kAccessDenied.
    case EIO: return direction == Direction::kRead ? dos::kReadFault : dos::kWriteFault;
    default: break;
  }
  switch (direction) {
    case Direction::kRead: return dos::kReadFault;
    case Direction::kWrite: return dos::kWriteFault;
    case Direction::kOpen: break;
  }
  // Reached for kOpen, as when EINTR outlasts the retries of a share lock.
  return dos::kAccessDenied;
}

}  // namespace kestran::platform
