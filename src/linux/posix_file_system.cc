#include "linux/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "linux/batch_writes.h"
#include "linux/errno_codes.h"
#include "linux/link_rule.h"
#include "platform/result_codes.h"

namespace kestran::platform {

namespace {

using dos::kAccessDenied;
using dos::kFileNotFound;
using dos::kInvalidAccessCode;
using dos::kInvalidHandle;
using dos::kPathNotFound;
using dos::kSeekError;
using dos::kWriteFault;

// The words for an errno value, noted as the reason of the call that failed.
void NoteErrno(int error) { NoteSystemReason(std::strerror(error)); }

// The DOS code, with the reason noted.
int Failed(int error, Direction direction) {
  NoteErrno(error);
  return DosCodeForErrno(error, direction);
}

// A call the system interrupts is made again up to this many times in a row.
constexpr int kInterruptionsInARow = 32;

// Whether a call that has just failed is made again: the system interrupted
// it, fewer than kInterruptionsInARow times in a row, and no termination
// request is pending (the program stops instead). errno stays as it was.
bool Again(int& interruptions) {
  return errno == EINTR && ++interruptions < kInterruptionsInARow && PendingTermination() == 0;
}

// A system call made again while Again says so; its last result.
template <class Call>
auto Retried(Call call) {
  int interruptions = 0;
  auto result = call();
  while (result < 0 && Again(interruptions)) result = call();
  return result;
}

constexpr std::string_view kHeldByShareLock = "held by another process (flock)";
constexpr std::string_view kHeldByRecordLock = "held by another process (record lock)";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `directory` that matches `component` without regard to case;
// the first in byte order when several do.
std::optional<std::string> MatchInDirectory(const std::string& directory, std::string_view component) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!SameIgnoringCase(name, component)) continue;
    if (!best || name < *best) best = std::string(name);
  }
  closedir(dir);
  return best;
}

// Attributes kept in user.DOSATTRIB: hexadecimal text ("0x21"), which file
// servers follow with a NUL and a binary block of their own. Only the text
// up to the first NUL counts; a value that holds no such text holds no
// attributes.
std::uint8_t ParseDosAttrib(std::string_view value) {
  std::string_view text = value.substr(0, value.find('\0'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return 0;
  unsigned bits = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return 0;
    bits = bits * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint8_t>(bits & (kAttrReadOnly | kAttrHidden | kAttrSystem));
}

// The whole value, whatever its size: a binary block after the text may be
// far longer than the text. `get` is getxattr or fgetxattr bound to a file.
template <typename Get>
std::uint8_t DosAttribFrom(Get get) {
  char small[128];
  ssize_t n = get(small, sizeof small);
  if (n >= 0) return ParseDosAttrib(std::string_view(small, static_cast<std::size_t>(n)));
  // Larger than the small buffer: ask its size, then read it whole (the
  // value may change meanwhile, so a few tries).
  for (int tries = 0; tries < 3 && errno == ERANGE; ++tries) {
    ssize_t size = get(nullptr, 0);
    if (size <= 0) return 0;
    std::string value(static_cast<std::size_t>(size), '\0');
    n = get(value.data(), value.size());
    if (n >= 0) return ParseDosAttrib(std::string_view(value.data(), static_cast<std::size_t>(n)));
  }
  return 0;
}

std::uint8_t DosAttribOfFd(int fd) {
  return DosAttribFrom([fd](void* buffer, std::size_t size) {
    return fgetxattr(fd, "user.DOSATTRIB", buffer, size);
  });
}

std::uint8_t DosAttribOfPath(const std::string& path) {
  return DosAttribFrom([&path](void* buffer, std::size_t size) {
    return getxattr(path.c_str(), "user.DOSATTRIB", buffer, size);
  });
}

// A device's read waits for its bytes in slices, so that a termination
// request ends the wait within 50 ms: false, with errno EINTR, when one
// came. A FIFO whose writer never writes would hold the program for ever.
constexpr int kDeviceWaitSliceMs = 50;

bool WaitUntilReadable(int fd) {
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    const int n = poll(&ready, 1, kDeviceWaitSliceMs);
    if (n > 0) return true;
    if (PendingTermination() != 0) {
      errno = EINTR;
      return false;
    }
    if (n < 0 && errno != EINTR) return true;  // the read itself tells what is wrong
  }
}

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

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A missing name is 2 when its directory exists and 3 when the path to it
// does not. A name that is a link to nothing is a fault of the path as well:
// what is missing is where the link points.
int MissingCode(const std::string& path) {
  NoteErrno(ENOENT);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kPathNotFound;
  if (stat(ParentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kFileNotFound;
  return kPathNotFound;
}

// Permission, or a directory where a file was named: waiting changes
// neither.
bool FinalOpenError(int error) { return error == EACCES || error == EPERM || error == EISDIR; }

int OpenCode(int error, const std::string& path) {
  if (SystemReasonSaysAll()) return kAccessDenied;  // a link the rule refused
  if (error == ENOENT) return MissingCode(path);
  const int code = Failed(error, Direction::kOpen);
  if (FinalOpenError(error)) MarkSystemReasonFinal();
  return code;
}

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

int OpenFd(const std::string& path, int flags, mode_t mode = 0) {
  return Retried([&] { return OpenPath(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode); });
}

// A file system that keeps no locks of a kind has none of another's to
// honour either: its refusal is no conflict.
bool NoLockSupport(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

// Sharing without blocking: an exclusive lock for writing, a shared one for
// reading; 0 when taken, 5 when another holds the file. A file system
// without flock leaves the file unshared (0), and `refused` says why.
int TakeShareLock(int fd, bool exclusive, std::string& refused) {
  if (Retried([&] { return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) == 0) return 0;
  if (errno == EWOULDBLOCK) {
    NoteSystemReason(kHeldByShareLock, true);
    return kAccessDenied;
  }
  if (errno == EINTR) return Failed(errno, Direction::kOpen);
  refused = std::strerror(errno);
  return 0;
}

struct flock RangeOf(short type, std::int64_t position, std::uint32_t count) {
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = position;
  range.l_len = count;
  return range;
}

// Whether another open file description holds a byte-range lock that the
// transfer of `count` bytes at `position` must respect.
bool RangeLocked(int fd, std::int64_t position, std::uint32_t count, bool writing) {
  if (count == 0) return false;
  struct flock query = RangeOf(writing ? F_WRLCK : F_RDLCK, position, count);
  if (fcntl(fd, F_OFD_GETLK, &query) != 0) return false;  // no lock support: nothing to honour
  if (query.l_type == F_UNLCK) return false;
  NoteSystemReason(kHeldByRecordLock, true);
  return true;
}

}  // namespace

std::string ResolveDosName(std::string_view name) {
  std::string path;
  std::size_t start = 0;
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    path.push_back('/');
    start = 1;
  }
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (!component.empty()) {
      std::string directory = path;
      if (!path.empty() && path.back() != '/') path += '/';
      std::string written = path + std::string(component);
      if (EntryExists(written)) {
        path = written;
      } else if (auto match = MatchInDirectory(directory, component)) {
        path += *match;
      } else {
        path = written;
      }
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  // A trailing separator names the directory itself.
  if (!name.empty() && (name.back() == '\\' || name.back() == '/') && path != "/") path += '/';
  return path;
}

PosixFileSystem::~PosixFileSystem() {
  for (auto& [handle, file] : files_) close(file.fd);
}

PosixFileSystem::OpenFile* PosixFileSystem::Find(int handle) {
  if (handle == last_handle_ && last_file_ != nullptr) return last_file_;
  auto it = files_.find(handle);
  if (it == files_.end()) return nullptr;
  last_handle_ = handle;
  last_file_ = &it->second;
  return last_file_;
}

namespace {

// Checks an opened descriptor against the DOS rules and takes the sharing
// lock; on refusal the descriptor is closed and the code returned.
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
    return kAccessDenied;
  }
  device = IsDeviceMode(st.st_mode);
  if (int code = device ? 0 : TakeShareLock(fd, writing, refused)) {
    close(fd);
    return code;
  }
  // The open did not wait for a FIFO's other end; transfers do.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

}  // namespace

int PosixFileSystem::Open(std::string_view name, std::uint8_t open_mode, int& handle) {
  ClearSystemReason();
  int access = open_mode & 7;
  int flags;
  switch (access) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return kInvalidAccessCode;
  }
  const bool appending = (open_mode & kOpenAppending) != 0;
  if (appending) flags |= O_APPEND;
  std::string path = ResolveDosName(name);
  int fd = OpenFd(path, flags);
  if (fd < 0) return OpenCode(errno, path);
  bool writing = access != 0;
  bool device = false;
  std::string refused;
  if (int code = Admit(fd, writing, appending, device, refused)) return code;
  handle = next_handle_;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = OpenFile{fd, 0, access != 1, writing, device, false, appending, std::string(), std::move(refused)};
  return 0;
}

int PosixFileSystem::Create(std::string_view name, int& handle) {
  ClearSystemReason();
  std::string path = ResolveDosName(name);
  // Open first without O_TRUNC: a file another process holds must stay as
  // it is, so it is emptied only once the exclusive lock is ours.
  bool created = false;
  int fd = OpenFd(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenFd(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    // Lost a race, or a link whose target is missing: open it as it is.
    if (fd < 0 && errno == EEXIST) fd = OpenFd(path, O_RDWR | O_CREAT, 0666);
  }
  if (fd < 0) return OpenCode(errno, path);
  bool device = false;
  std::string refused;
  if (created) {
    // Our own new file: never read-only to us, whatever the umask left.
    if (int code = TakeShareLock(fd, true, refused)) {
      close(fd);
      return code;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  } else {
    if (int code = Admit(fd, true, false, device, refused)) return code;
    if (!device) {
      if (Retried([&] { return ftruncate(fd, 0); }) != 0) {
        int code = Failed(errno, Direction::kWrite);
        close(fd);
        return code;
      }
    }
  }
  handle = next_handle_;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = OpenFile{fd, 0, true, true, device, false, false, std::string(), std::move(refused)};
  return 0;
}

int PosixFileSystem::CreateNew(std::string_view name, int like, int& handle) {
  ClearSystemReason();
  OpenFile* model = Find(like);
  if (model == nullptr) return kInvalidHandle;
  struct stat st;
  if (fstat(model->fd, &st) != 0) return Failed(errno, Direction::kOpen);
  // Data only: a copy of a setuid program made by root must not be one.
  const mode_t mode = st.st_mode & 0666;
  std::string path = ResolveDosName(name);
  int fd = OpenFd(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return OpenCode(errno, path);
  // The bits as asked, whatever the umask took away; and held, so that
  // another run sees the file is in use (a new file: nobody holds it yet).
  std::string unused;
  TakeShareLock(fd, true, unused);
  if (fchmod(fd, mode) != 0) {
    int code = Failed(errno, Direction::kOpen);
    close(fd);
    unlink(path.c_str());
    return code;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle = next_handle_;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = OpenFile{fd, 0, true, true, false, false, false, {}, {}};
  return 0;
}

namespace {

// A rename is durable once its directory is: fsync of the directory itself.
int SyncDirectoryOf(const std::string& path) {
  int fd = OpenFd(ParentOf(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Failed(errno, Direction::kWrite);
  const int result = Retried([&] { return fsync(fd); });
  const int error = errno;
  close(fd);
  // A file system that keeps nothing to sync has it all.
  if (result == 0 || error == EINVAL || error == EROFS) return 0;
  return Failed(error, Direction::kWrite);
}

}  // namespace

int PosixFileSystem::Rename(std::string_view from, std::string_view to) {
  ClearSystemReason();
  const std::string source = ResolveDosName(from);
  const std::string target = ResolveDosName(to);
  if (rename(source.c_str(), target.c_str()) != 0) {
    return errno == ENOENT ? MissingCode(source) : Failed(errno, Direction::kWrite);
  }
  return SyncDirectoryOf(target);
}

int PosixFileSystem::Remove(std::string_view name) {
  ClearSystemReason();
  const std::string path = ResolveDosName(name);
  if (unlink(path.c_str()) != 0) return OpenCode(errno, path);
  return 0;
}

int PosixFileSystem::ListNames(std::string_view prefix, std::vector<std::string>& names) {
  ClearSystemReason();
  names.clear();
  const std::string path = ResolveDosName(prefix);
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string start = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return Failed(errno, Direction::kRead);
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(start)) names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return 0;
}

int PosixFileSystem::Read(int handle, void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    ClearSystemReason();
    return kInvalidHandle;
  }
  const int code = ReadAt(handle, buffer, count, file->position, done);
  file->position += done;
  return code;
}

int PosixFileSystem::AdmitTransfer(int handle, std::int64_t position, std::uint32_t count, bool writing, OpenFile*& file) {
  ClearSystemReason();
  file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (position < 0) return kSeekError;
  if (!(writing ? file->writable : file->readable)) return kAccessDenied;
  if (!file->device && !file->own_locks && RangeLocked(file->fd, position, count, writing)) return kAccessDenied;
  return 0;
}

int PosixFileSystem::ReadAt(int handle, void* buffer, std::uint32_t count, std::int64_t position,
                            std::uint32_t& done) {
  done = 0;
  OpenFile* file = nullptr;
  if (int code = AdmitTransfer(handle, position, count, false, file)) return code;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int interruptions = 0;
  while (done < count) {
    if (file->device && !WaitUntilReadable(file->fd)) return Failed(errno, Direction::kRead);
    ssize_t n = file->device ? read(file->fd, bytes + done, count - done)
                             : pread(file->fd, bytes + done, count - done, position + done);
    if (n < 0) {
      if (Again(interruptions)) continue;
      return Failed(errno, Direction::kRead);
    }
    interruptions = 0;
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
    // A device hands over what it has; only a disk file is read to the count.
    if (file->device) break;
  }
  return 0;
}

int PosixFileSystem::Write(int handle, const void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    ClearSystemReason();
    return kInvalidHandle;
  }
  int code = WriteAt(handle, buffer, count, file->position, done);
  file->position += done;
  return code;
}

// Makes the system call itself, so a write-back returns through one level
// of its own after it. A plain file whose owner keeps its transfers inside
// locks of its own needs no check before the first write: a write-back of a
// scan goes straight to the system.
int PosixFileSystem::WriteAt(int handle, const void* buffer, std::uint32_t count, std::int64_t position,
                             std::uint32_t& done) {
  OpenFile* file = last_file_;
  if (handle == last_handle_ && file != nullptr && file->plain_writes && position >= 0) {
    const ssize_t n = pwrite(file->fd, buffer, count, position);
    if (n == static_cast<ssize_t>(count)) [[likely]] {
      ClearSystemReason();
      done = count;
      return 0;
    }
    return WriteOn(*file, buffer, count, position, done, n);
  }
  return WriteAtChecked(handle, buffer, count, position, done);
}

// Only where WriteAt itself would go straight to the system: plain_writes
// never turns false while the handle is open.
FileSystem::DirectWrite PosixFileSystem::DirectWriteOf(int handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr || !file->plain_writes) return {};
  // pwrite itself: a wrapper would cost a call level per change.
  return {&pwrite, file->fd};
}

int PosixFileSystem::WriteAtAfterDirect(int handle, const void* buffer, std::uint32_t count, std::int64_t position,
                                        std::uint32_t& done, std::int64_t first) {
  OpenFile* file = Find(handle);
  if (file == nullptr || !file->plain_writes) return WriteAtChecked(handle, buffer, count, position, done);
  return WriteOn(*file, buffer, count, position, done, first);
}

std::size_t PosixFileSystem::WriteBatch(int handle, std::span<BatchWrite> writes) {
  ClearSystemReason();
  OpenFile* file = Find(handle);
  if (file != nullptr && file->plain_writes) return WriteBatchAt(file->fd, writes);
  return WriteEachThrough(*this, handle, writes);
}

int PosixFileSystem::WriteAtChecked(int handle, const void* buffer, std::uint32_t count, std::int64_t position,
                                    std::uint32_t& done) {
  done = 0;
  OpenFile* file = nullptr;
  if (int code = AdmitTransfer(handle, position, count, true, file)) return code;
  return WriteOn(*file, buffer, count, position, done, -2);
}

// The write after a first attempt that wrote `first` bytes (-1: it failed,
// errno says why; -2: none was made).
int PosixFileSystem::WriteOn(OpenFile& file, const void* buffer, std::uint32_t count, std::int64_t position,
                             std::uint32_t& done, ssize_t first) {
  if (first != -2) {
    const int error = errno;  // the first attempt's, for the loop below
    ClearSystemReason();
    errno = error;
  }
  done = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // A device takes its bytes in order, and a file opened for appending at
  // its end wherever that is.
  const bool in_order = file.device || file.appending;
  int interruptions = 0;
  while (done < count) {
    ssize_t n = first;
    first = -2;
    if (n == -2) {
      n = in_order ? write(file.fd, bytes + done, count - done)
                   : pwrite(file.fd, bytes + done, count - done, position + done);
    }
    if (n < 0) {
      if (Again(interruptions)) continue;
      return Failed(errno, Direction::kWrite);
    }
    interruptions = 0;
    if (n == 0) {
      // The file system takes no more: a full disk, as far as anyone can tell.
      NoteErrno(ENOSPC);
      return kWriteFault;
    }
    done += static_cast<std::uint32_t>(n);
  }
  return 0;
}

int PosixFileSystem::Seek(int handle, std::int64_t position) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (position < 0) return kSeekError;
  file->position = position;
  return 0;
}

int PosixFileSystem::Tell(int handle, std::int64_t& position) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  position = file->position;
  return 0;
}

// A disk file's size is where its end lies: the cheapest question the
// system answers (a scan asks once per load it changes), and the offset it
// moves is no one's, as every transfer of a disk file names its place.
int PosixFileSystem::Size(int handle, std::int64_t& size) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->device) {
    size = 0;
    return 0;
  }
  const off_t end = Retried([&] { return lseek(file->fd, 0, SEEK_END); });
  if (end < 0) return Failed(errno, Direction::kRead);
  size = end;
  return 0;
}

int PosixFileSystem::Truncate(int handle) {
  ClearSystemReason();
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (!file->writable) return kAccessDenied;
  if (file->device) return 0;  // nothing to cut on a device
  if (Retried([&] { return ftruncate(file->fd, file->position); }) == 0) return 0;
  return Failed(errno, Direction::kWrite);
}

int PosixFileSystem::Close(int handle) {
  ClearSystemReason();
  auto it = files_.find(handle);
  if (it == files_.end()) return kInvalidHandle;
  int fd = it->second.fd;
  last_handle_ = -1;
  last_file_ = nullptr;
  files_.erase(it);
  // The descriptor is gone whatever close says (Linux never keeps it open).
  if (close(fd) != 0 && errno != EINTR) return Failed(errno, Direction::kWrite);
  return 0;
}

int PosixFileSystem::LockRange(int handle, std::int64_t position, std::uint32_t count, RangeLock kind) {
  ClearSystemReason();
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  // The owner of these locks keeps its transfers inside them, so they need
  // no query of their own from now on.
  file->own_locks = true;
  file->plain_writes = file->writable && !file->device && !file->appending;
  if (file->device || count == 0) return 0;
  short type = kind == RangeLock::kExclusive ? F_WRLCK : kind == RangeLock::kShared ? F_RDLCK : F_UNLCK;
  struct flock range = RangeOf(type, position, count);
  if (Retried([&] { return fcntl(file->fd, F_OFD_SETLK, &range); }) == 0) return 0;
  if (NoLockSupport(errno)) {
    // The handle works unlocked, as on DOS without its sharing module.
    if (file->locks_refused.empty()) file->locks_refused = std::strerror(errno);
    return 0;
  }
  // Another's lock in the way; anything else (a lock the handle's access
  // does not allow, a failing server) is a failure with its own reason.
  if (errno == EAGAIN || errno == EACCES) {
    NoteSystemReason(kHeldByRecordLock, true);
    return kAccessDenied;
  }
  return Failed(errno, Direction::kOpen);
}

int PosixFileSystem::Sync(int handle) {
  ClearSystemReason();
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->device) return 0;
  // A file system that keeps nothing to sync (EINVAL, EROFS) has it all.
  if (Retried([&] { return fdatasync(file->fd); }) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return Failed(errno, Direction::kWrite);
}

std::string_view PosixFileSystem::LocksRefused(int handle) {
  OpenFile* file = Find(handle);
  return file == nullptr ? std::string_view() : std::string_view(file->locks_refused);
}

std::string_view PosixFileSystem::SharingRefused(int handle) {
  OpenFile* file = Find(handle);
  return file == nullptr ? std::string_view() : std::string_view(file->sharing_refused);
}

int PosixFileSystem::IsDevice(int handle, bool& device) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  device = file->device;
  return 0;
}

int PosixFileSystem::IdentityOf(int handle, FileIdentity& identity) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  struct stat status {};
  if (fstat(file->fd, &status) != 0) return Failed(errno, Direction::kRead);
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::int64_t>(status.st_size);
  return 0;
}

bool PosixFileSystem::SameFile(std::string_view a, std::string_view b) {
  struct stat first {}, second {};
  if (stat(ResolveDosName(a).c_str(), &first) != 0) return false;
  if (stat(ResolveDosName(b).c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool PosixFileSystem::NameLeadsTo(std::string_view name, int handle) {
  const OpenFile* file = Find(handle);
  struct stat named {}, open_one {};
  // Only a name known to lead elsewhere, or nowhere, does not lead to it.
  if (file == nullptr || Retried([&] { return fstat(file->fd, &open_one); }) != 0) return true;
  const std::string path = ResolveDosName(name);
  if (Retried([&] { return stat(path.c_str(), &named); }) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == open_one.st_dev && named.st_ino == open_one.st_ino;
}

int PosixFileSystem::CurrentDirectory(std::string& path) {
  // getcwd's own buffer, of whatever size the path needs.
  char* text = getcwd(nullptr, 0);
  if (text == nullptr) return DosCodeForErrno(errno, Direction::kOpen);
  path = text;
  std::free(text);
  return 0;
}

int PosixFileSystem::ChangeDirectory(std::string_view path) {
  ClearSystemReason();
  if (chdir(std::string(path).c_str()) == 0) return 0;
  const int error = errno;
  NoteSystemReason(SystemErrorText(error));
  return error == ENOENT || error == ENOTDIR ? kPathNotFound : DosCodeForErrno(error, Direction::kOpen);
}

int PosixFileSystem::FindFirst(std::string_view name, std::uint8_t search_attributes, FoundFile& found) {
  ClearSystemReason();
  std::string path = ResolveDosName(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // The path's own faults are told apart from a file that is not there.
    if (errno == ENOENT) return MissingCode(path);
    return Failed(errno, Direction::kOpen) == kPathNotFound ? kPathNotFound : kFileNotFound;
  }
  if (!S_ISREG(st.st_mode)) {
    NoteSystemReason(S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file");
    return kFileNotFound;
  }
  std::uint8_t attributes = DosAttribOfPath(path) | kAttrArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
  // Hidden and system files are found only when the search asks for them.
  std::uint8_t special = attributes & (kAttrHidden | kAttrSystem);
  if ((special & ~search_attributes) != 0) {
    NoteSystemReason((special & ~search_attributes & kAttrHidden) != 0 ? "hidden (DOS attribute)"
                                                                       : "a system file (DOS attribute)");
    return kFileNotFound;
  }
  std::size_t slash = path.find_last_of('/');
  found.name = slash == std::string::npos ? path : path.substr(slash + 1);
  found.attributes = attributes;
  found.size = st.st_size;
  return 0;
}

}  // namespace kestran::platform
