#include "linux/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linux/batch_writes.h"
#include "linux/dos_attributes.h"
#include "linux/dos_names.h"
#include "linux/errno_codes.h"
#include "linux/file_system_kind.h"
#include "linux/failed_calls.h"
#include "linux/interrupted_calls.h"
#include "linux/open_admission.h"
#include "linux/range_locks.h"
#include "linux/share_locks.h"
#include "linux/transfers.h"
#include "linux/write_ring.h"
#include "platform/result_codes.h"

namespace kestran::linux {

namespace {

using platform::dos::kAccessDenied;
using platform::dos::kFileNotFound;
using platform::dos::kInvalidAccessCode;
using platform::dos::kInvalidHandle;
using platform::dos::kPathNotFound;
using platform::dos::kSeekError;

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  for (auto& [handle, file] : files_) close(file.fd);
}

OpenFile* PosixFileSystem::Find(int handle) {
  if (handle == last_handle_ && last_file_ != nullptr) return last_file_;
  auto it = files_.find(handle);
  if (it == files_.end()) return nullptr;
  last_handle_ = handle;
  last_file_ = &it->second;
  return last_file_;
}

int PosixFileSystem::Keep(OpenFile file) {
  int handle = next_handle_;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = std::move(file);
  return handle;
}

platform::FileResult PosixFileSystem::Open(std::string_view name, std::uint8_t open_mode, int& handle) {
  int access = open_mode & 7;
  int flags;
  switch (access) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return kInvalidAccessCode;
  }
  const bool appending = (open_mode & platform::kOpenAppending) != 0;
  if (appending) flags |= O_APPEND;
  std::string path = ResolveDosName(name);
  std::string refusal;
  int fd = OpenFd(path, flags, 0, refusal);
  if (fd < 0) return OpenFailed(errno, path, refusal);
  bool writing = access != 0;
  bool device = false;
  std::string refused;
  if (platform::FileResult admitted = Admit(fd, writing, appending, device, refused); !admitted.ok()) return admitted;
  handle = Keep(OpenFile{fd, 0, access != 1, writing, device, false, appending, {}, false, std::move(refused), false, false, {}});
  return 0;
}

platform::FileResult PosixFileSystem::Create(std::string_view name, int& handle) {
  std::string path = ResolveDosName(name);
  // Open first without O_TRUNC: a file another process holds must stay as
  // it is, so it is emptied only once the exclusive lock is ours.
  bool created = false;
  std::string refusal;
  int fd = OpenFd(path, O_RDWR, 0, refusal);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenFd(path, O_RDWR | O_CREAT | O_EXCL, 0666, refusal);
    created = fd >= 0;
    // Lost a race, or a link whose target is missing: open it as it is.
    if (fd < 0 && errno == EEXIST) fd = OpenFd(path, O_RDWR | O_CREAT, 0666, refusal);
  }
  if (fd < 0) return OpenFailed(errno, path, refusal);
  bool device = false;
  std::string refused;
  if (created) {
    // Our own new file: never read-only to us, whatever the umask left.
    if (platform::FileResult taken = TakeShareLock(fd, true, refused); !taken.ok()) {
      close(fd);
      return taken;
    }
    MakeBlocking(fd);
  } else {
    if (platform::FileResult admitted = Admit(fd, true, false, device, refused); !admitted.ok()) return admitted;
    if (!device) {
      if (Retried([&] { return ftruncate(fd, 0); }) != 0) {
        platform::FileResult failed = Failed(errno, Direction::kWrite);
        close(fd);
        return failed;
      }
    }
  }
  handle = Keep(OpenFile{fd, 0, true, true, device, false, false, {}, false, std::move(refused), false, false, {}});
  return 0;
}

platform::FileResult PosixFileSystem::CreateNew(std::string_view name, int like, int& handle) {
  OpenFile* model = Find(like);
  if (model == nullptr) return kInvalidHandle;
  struct stat st;
  if (fstat(model->fd, &st) != 0) return Failed(errno, Direction::kOpen);
  // Data only: a copy of a setuid program made by root must not be one.
  const mode_t mode = st.st_mode & 0666;
  std::string path = ResolveDosName(name);
  std::string refusal;
  int fd = OpenFd(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode, refusal);
  if (fd < 0) return OpenFailed(errno, path, refusal);
  // The bits as asked, whatever the umask took away; and held, so that
  // another run sees the file is in use (a new file: nobody holds it yet).
  std::string unused;
  TakeShareLock(fd, true, unused);
  if (fchmod(fd, mode) != 0) {
    platform::FileResult failed = Failed(errno, Direction::kOpen);
    close(fd);
    unlink(path.c_str());
    return failed;
  }
  MakeBlocking(fd);
  handle = Keep(OpenFile{fd, 0, true, true, false, false, false, {}, false, {}, false, false, {}});
  return 0;
}

namespace {

// A rename is durable once its directory is: fsync of the directory itself.
platform::FileResult SyncDirectoryOf(const std::string& path) {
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

platform::FileResult PosixFileSystem::Rename(std::string_view from, std::string_view to) {
  const std::string source = ResolveDosName(from);
  const std::string target = ResolveDosName(to);
  if (rename(source.c_str(), target.c_str()) != 0) {
    return errno == ENOENT ? Missing(source) : Failed(errno, Direction::kWrite);
  }
  return SyncDirectoryOf(target);
}

platform::FileResult PosixFileSystem::Remove(std::string_view name) {
  const std::string path = ResolveDosName(name);
  if (unlink(path.c_str()) != 0) return OpenFailed(errno, path);
  return 0;
}

platform::FileResult PosixFileSystem::ListNames(std::string_view prefix, std::vector<std::string>& names) {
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

platform::FileResult PosixFileSystem::Read(int handle, void* buffer, std::uint32_t count) {
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return kInvalidHandle;
  }
  platform::FileResult read = ReadAt(handle, buffer, count, file->position);
  file->position += read.bytes();
  return read;
}

platform::FileResult PosixFileSystem::AdmitTransfer(int handle, std::int64_t position, std::uint32_t count, bool writing, OpenFile*& file) {
  file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (position < 0) return kSeekError;
  if (!(writing ? file->writable : file->readable)) return kAccessDenied;
  if (file->device || file->own_locks) return 0;
  return CheckRangeFree(file->fd, position, count, writing);
}

platform::FileResult PosixFileSystem::ReadAt(int handle, void* buffer, std::uint32_t count, std::int64_t position) {
  OpenFile* file = nullptr;
  if (platform::FileResult admitted = AdmitTransfer(handle, position, count, false, file); !admitted.ok()) return admitted;
  return ReadFrom(*file, buffer, count, position);
}

platform::FileResult PosixFileSystem::Write(int handle, const void* buffer, std::uint32_t count) {
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return kInvalidHandle;
  }
  platform::FileResult written = WriteAt(handle, buffer, count, file->position);
  file->position += written.bytes();
  return written;
}

// A plain file whose owner keeps its transfers inside locks of its own
// needs no check before the write.
platform::FileResult PosixFileSystem::WriteAt(int handle, const void* buffer, std::uint32_t count, std::int64_t position) {
  OpenFile* file = last_file_;
  if (handle == last_handle_ && file != nullptr && file->plain_writes && position >= 0) {
    return WriteOn(*file, buffer, count, position);
  }
  return WriteAtChecked(handle, buffer, count, position);
}

std::size_t PosixFileSystem::WriteBatch(int handle, std::span<platform::BatchWrite> writes) {
  OpenFile* file = Find(handle);
  if (file != nullptr && file->plain_writes) return WriteBatchAt(file->fd, writes, file->remote);
  return WriteEachThrough(*this, handle, writes);
}

platform::FileResult PosixFileSystem::WriteAtChecked(int handle, const void* buffer, std::uint32_t count,
                                                     std::int64_t position) {
  OpenFile* file = nullptr;
  if (platform::FileResult admitted = AdmitTransfer(handle, position, count, true, file); !admitted.ok()) return admitted;
  return WriteOn(*file, buffer, count, position);
}

platform::FileResult PosixFileSystem::Seek(int handle, std::int64_t position) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (position < 0) return kSeekError;
  file->position = position;
  return 0;
}

platform::FileResult PosixFileSystem::Tell(int handle, std::int64_t& position) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  position = file->position;
  return 0;
}

// A disk file's size is where its end lies: the cheapest question the
// system answers (a scan asks once per load it changes), and the offset it
// moves is no one's, as every transfer of a disk file names its place.
platform::FileResult PosixFileSystem::Size(int handle, std::int64_t& size) {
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

platform::FileResult PosixFileSystem::Truncate(int handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (!file->writable) return kAccessDenied;
  if (file->device) return 0;  // nothing to cut on a device
  if (Retried([&] { return ftruncate(file->fd, file->position); }) == 0) return 0;
  return Failed(errno, Direction::kWrite);
}

platform::FileResult PosixFileSystem::Close(int handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return kInvalidHandle;
  int fd = it->second.fd;
  last_handle_ = -1;
  last_file_ = nullptr;
  files_.erase(it);
  // A ring's request, done, may keep the file open a moment past the close
  // (the kernel lets go of it later, the more so on a busy machine), and the
  // sharing and byte-range locks are the open file's: they go first, so a
  // neighbour, or this program's next open, finds them gone at once.
  if (WriteRingIsOpen()) {
    LetGoOfTheRangeLocks(fd);
    LetGoOfTheShareLock(fd);
  }
  // The descriptor is gone whatever close says (Linux never keeps it open).
  if (close(fd) != 0 && errno != EINTR) return Failed(errno, Direction::kWrite);
  return 0;
}

namespace {

// The kind of the handle's file system, looked at once.
bool OnAServer(OpenFile& file) {
  if (!file.kind_known) {
    file.remote = OnANetworkFileSystem(file.fd);
    file.kind_known = true;
  }
  return file.remote;
}

}  // namespace

platform::FileResult PosixFileSystem::LockRange(int handle, std::int64_t position, std::uint32_t count, platform::RangeLock kind) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  // The owner of these locks keeps its transfers inside them, so they need
  // no query of their own from now on.
  file->own_locks = true;
  if (!file->plain_writes && file->writable && !file->device && !file->appending) {
    file->plain_writes = true;
    OnAServer(*file);
  }
  if (file->device || count == 0) return 0;
  return SetRangeLock(file->fd, position, count, kind, file->locks_refused);
}

platform::FileResult PosixFileSystem::Sync(int handle) {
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

bool PosixFileSystem::OthersMayWantTheFile(int handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr || file->device) return true;
  return linux::OthersMayWantTheFile(file->neighbours, file->fd, OnAServer(*file), file->writable);
}

bool PosixFileSystem::OnAFileServer(int handle) {
  OpenFile* file = Find(handle);
  return file != nullptr && !file->device && OnAServer(*file);
}

platform::FileResult PosixFileSystem::IsDevice(int handle, bool& device) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return kInvalidHandle;
  device = file->device;
  return 0;
}

platform::FileResult PosixFileSystem::IdentityOf(int handle, platform::FileIdentity& identity) {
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

platform::FileResult PosixFileSystem::CurrentDirectory(std::string& path) {
  // getcwd's own buffer, of whatever size the path needs.
  char* text = getcwd(nullptr, 0);
  if (text == nullptr) return DosCodeForErrno(errno, Direction::kOpen);
  path = text;
  std::free(text);
  return 0;
}

platform::FileResult PosixFileSystem::ChangeDirectory(std::string_view path) {
  if (chdir(std::string(path).c_str()) == 0) return 0;
  const int error = errno;
  return error == ENOENT || error == ENOTDIR ? FailedAs(kPathNotFound, error) : Failed(error, Direction::kOpen);
}

platform::FileResult PosixFileSystem::FindFirst(std::string_view name, std::uint8_t search_attributes, platform::FoundFile& found) {
  std::string path = ResolveDosName(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // The path's own faults are told apart from a file that is not there.
    if (errno == ENOENT) return Missing(path);
    platform::FileResult failed = Failed(errno, Direction::kOpen);
    return failed == kPathNotFound ? failed : std::move(failed).WithCode(kFileNotFound);
  }
  if (!S_ISREG(st.st_mode)) {
    return platform::FileResult(kFileNotFound, S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file");
  }
  std::uint8_t attributes = DosAttribOfPath(path) | platform::kAttrArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= platform::kAttrReadOnly;
  // Hidden and system files are found only when the search asks for them.
  std::uint8_t special = attributes & (platform::kAttrHidden | platform::kAttrSystem);
  if ((special & ~search_attributes) != 0) {
    return platform::FileResult(kFileNotFound, (special & ~search_attributes & platform::kAttrHidden) != 0
                                         ? "hidden (DOS attribute)"
                                         : "a system file (DOS attribute)");
  }
  std::size_t slash = path.find_last_of('/');
  found.name = slash == std::string::npos ? path : path.substr(slash + 1);
  found.attributes = attributes;
  found.size = st.st_size;
  return 0;
}

}  // namespace kestran::linux
