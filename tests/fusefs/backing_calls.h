#pragma once
// The pass-through calls a test or benchmark file system makes on the
// directory it serves from (`backing`, an open descriptor of it): the
// answers of a plain local disk, before any fault or delay of its own.
// The includer defines FUSE_USE_VERSION before this header.
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace backing {

// A path of the mount as a path relative to the backing directory.
inline std::string Relative(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? "." : path;
}

inline int Result(int r) { return r < 0 ? -errno : r; }

inline int List(int backing, const char* path, void* buffer, fuse_fill_dir_t fill) {
  const int fd = openat(backing, Relative(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -ENOMEM;
  }
  while (dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

// Every file for direct I/O: each read and write of a program is one call.
inline int Open(int backing, const char* path, int flags, mode_t mode, fuse_file_info* fi) {
  const int fd = openat(backing, Relative(path).c_str(), flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  fi->direct_io = 1;
  return 0;
}

inline int Truncate(int backing, const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return Result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(backing, Relative(path).c_str(), O_WRONLY);
  if (fd < 0) return -errno;
  const int r = Result(ftruncate(fd, size));
  close(fd);
  return r;
}

inline int Unlink(int backing, const char* path) { return Result(unlinkat(backing, Relative(path).c_str(), 0)); }

inline int Rename(int backing, const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return Result(renameat(backing, Relative(from).c_str(), backing, Relative(to).c_str()));
}

inline int Chmod(int backing, const char* path, mode_t mode) {
  return Result(fchmodat(backing, Relative(path).c_str(), mode, 0));
}

inline int Utimens(int backing, const char* path, const timespec times[2]) {
  return Result(utimensat(backing, Relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

}  // namespace backing
