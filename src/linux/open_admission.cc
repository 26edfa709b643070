#include "linux/open_admission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "linux/dos_attributes.h"
#include "linux/dos_names.h"
#include "linux/failed_calls.h"
#include "linux/interrupted_calls.h"
#include "linux/link_rule.h"
#include "linux/share_locks.h"
#include "platform/file_system.h"
#include "platform/result_codes.h"

namespace kestran::linux {

namespace {

bool IsDeviceMode(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// What a file other than a regular one is, in words.
const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// A file opened for appending is a log: a regular file, never a FIFO or
// device whose reader may stall every write (or read nothing at all). The
// open did not wait for a FIFO's other end, so the refusal comes at once.
platform::FileResult RegularForAppending(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  return platform::FileResult::Refused(platform::dos::kAccessDenied,
                             std::string("refused: it is ") + KindOfFile(st.st_mode) + ", not a regular file");
}

// Read-only for every user, root included: no write bits at all, or the DOS
// read-only attribute.
// The reason says which mark made it so.
platform::FileResult WritableByAnyone(int fd, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    char reason[40];
    std::snprintf(reason, sizeof reason, "read-only (mode %04o)", static_cast<unsigned>(st.st_mode & 07777));
    return platform::FileResult(platform::dos::kAccessDenied, reason).Final();
  }
  if (S_ISREG(st.st_mode) && (DosAttribOfFd(fd) & platform::kAttrReadOnly) != 0) {
    return platform::FileResult(platform::dos::kAccessDenied, "read-only (DOS attribute)").Final();
  }
  return {};
}

// What the DOS rules make of the file: a directory is never a file,
// whatever the access.
platform::FileResult AdmittedAs(int fd, const struct stat& st, bool writing, bool appending) {
  if (S_ISDIR(st.st_mode)) return FailedAs(platform::dos::kAccessDenied, EISDIR).Final();
  if (writing) {
    if (platform::FileResult writable = WritableByAnyone(fd, st); !writable.ok()) return writable;
  }
  return appending ? RegularForAppending(st) : platform::FileResult();
}

// Permission, or a directory where a file was named: waiting changes
// neither.
bool FinalOpenError(int error) { return error == EACCES || error == EPERM || error == EISDIR; }

// A file is written only where the link rule allows it to be reached. A
// link the rule refused is the call's failure, whose errno is EACCES (the
// user names are looked up after it).
int OpenPath(const std::string& path, int flags, mode_t mode, std::string& refusal) {
  if ((flags & O_ACCMODE) == O_RDONLY) return open(path.c_str(), flags, mode);
  std::optional<RefusedLink> refused;
  int fd = OpenFollowingAllowedLinks(path, flags, mode, refused);
  if (refused) {
    refusal = RefusalWords(*refused);
    errno = EACCES;
  }
  return fd;
}

}  // namespace

int OpenFd(const std::string& path, int flags, mode_t mode, std::string& refusal) {
  refusal.clear();
  return Retried([&] { return OpenPath(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode, refusal); });
}

int OpenFd(const std::string& path, int flags, mode_t mode) {
  std::string unused;
  return OpenFd(path, flags, mode, unused);
}

platform::FileResult Missing(const std::string& path) {
  struct stat st;
  int code = platform::dos::kPathNotFound;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    code = platform::dos::kPathNotFound;
  } else if (stat(ParentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    code = platform::dos::kFileNotFound;
  }
  return FailedAs(code, ENOENT);
}

platform::FileResult OpenFailed(int error, const std::string& path, const std::string& refusal) {
  if (!refusal.empty()) return platform::FileResult::Refused(platform::dos::kAccessDenied, refusal);
  if (error == ENOENT) return Missing(path);
  platform::FileResult failed = Failed(error, Direction::kOpen);
  return FinalOpenError(error) ? std::move(failed).Final() : failed;
}

platform::FileResult Admit(int fd, bool writing, bool appending, bool& device, std::string& refused) {
  struct stat st;
  platform::FileResult result;
  if (Retried([&] { return fstat(fd, &st); }) != 0) {
    result = Failed(errno, Direction::kOpen);
  } else {
    result = AdmittedAs(fd, st, writing, appending);
    device = IsDeviceMode(st.st_mode);
    if (result.ok() && !device) result = TakeShareLock(fd, writing, refused);
  }
  if (!result.ok()) {
    close(fd);
    return result;
  }
  MakeBlocking(fd);
  return {};
}

void MakeBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace kestran::linux
