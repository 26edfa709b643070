#include "linux/open_admission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "dosrt/failure_note.h"
#include "linux/dos_attributes.h"
#include "linux/dos_names.h"
#include "linux/failed_calls.h"
#include "linux/interrupted_calls.h"
#include "linux/link_rule.h"
#include "linux/share_locks.h"
#include "platform/file_system.h"
#include "platform/result_codes.h"

namespace kestran::platform {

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
bool RegularForAppending(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return true;
  NoteRefusal(std::string("refused: it is ") + KindOfFile(st.st_mode) + ", not a regular file");
  MarkSystemReasonFinal();
  return false;
}

// Read-only for every user, root included: no write bits at all, or the DOS
// read-only attribute.
// The reason says which mark made it so.
bool IsReadOnly(int fd, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    char reason[40];
    std::snprintf(reason, sizeof reason, "read-only (mode %04o)", static_cast<unsigned>(st.st_mode & 07777));
    NoteSystemReason(reason);
    MarkSystemReasonFinal();
    return true;
  }
  if (S_ISREG(st.st_mode) && (DosAttribOfFd(fd) & kAttrReadOnly) != 0) {
    NoteSystemReason("read-only (DOS attribute)");
    MarkSystemReasonFinal();
    return true;
  }
  return false;
}

// Permission, or a directory where a file was named: waiting changes
// neither.
bool FinalOpenError(int error) { return error == EACCES || error == EPERM || error == EISDIR; }

// A link the link rule refused is the reason of the failed call, whose
// errno stays EACCES (the user names are looked up after it).
void NoteIfRefused(const std::optional<RefusedLink>& refused) {
  if (!refused) return;
  NoteRefusal(RefusalWords(*refused));
  MarkSystemReasonFinal();
  errno = EACCES;
}

// A file is written only where the link rule allows it to be reached.
int OpenPath(const std::string& path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) == O_RDONLY) return open(path.c_str(), flags, mode);
  std::optional<RefusedLink> refused;
  int fd = OpenFollowingAllowedLinks(path, flags, mode, refused);
  NoteIfRefused(refused);
  return fd;
}

}  // namespace

int OpenFd(const std::string& path, int flags, mode_t mode) {
  return Retried([&] { return OpenPath(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode); });
}

int MissingCode(const std::string& path) {
  NoteErrno(ENOENT);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return dos::kPathNotFound;
  if (stat(ParentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos::kFileNotFound;
  return dos::kPathNotFound;
}

int OpenCode(int error, const std::string& path) {
  if (SystemReasonSaysAll()) return dos::kAccessDenied;  // a link the rule refused
  if (error == ENOENT) return MissingCode(path);
  const int code = Failed(error, Direction::kOpen);
  if (FinalOpenError(error)) MarkSystemReasonFinal();
  return code;
}

int Admit(int fd, bool writing, bool appending, bool& device, std::string& refused) {
  struct stat st;
  if (Retried([&] { return fstat(fd, &st); }) != 0) {
    int code = Failed(errno, Direction::kOpen);
    close(fd);
    return code;
  }
  // A directory is never a file, whatever the access.
  if (S_ISDIR(st.st_mode)) {
    NoteErrno(EISDIR);
    MarkSystemReasonFinal();
  }
  if (S_ISDIR(st.st_mode) || (writing && IsReadOnly(fd, st)) || (appending && !RegularForAppending(st))) {
    close(fd);
    return dos::kAccessDenied;
  }
  device = IsDeviceMode(st.st_mode);
  if (int code = device ? 0 : TakeShareLock(fd, writing, refused)) {
    close(fd);
    return code;
  }
  MakeBlocking(fd);
  return 0;
}

void MakeBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace kestran::platform
