// slow_fs [--delay=MS] [--threads=N] BACKING MOUNTPOINT
//
// The benchmark's file server: a pass-through file system over the directory
// BACKING, mounted at MOUNTPOINT in the foreground, that answers every call
// only after MS milliseconds (5 unless told), as a server far away does, and
// answers up to N calls at once (64 unless told), as a server's slots do.
// Every file is opened for direct I/O and nothing is cached, so each read,
// write and look-up of a program is one call here. Byte-range locks and
// flock are the kernel's own, as on a local disk.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fusefs/backing_calls.h"

namespace {

struct Settings {
  int backing = -1;
  int delay_ms = 5;
  int threads = 64;
};
Settings settings;

// Every answer waits out the delay first.
void Wait() { std::this_thread::sleep_for(std::chrono::milliseconds(settings.delay_ms)); }

using backing::Relative;
using backing::Result;

void* DoInit(fuse_conn_info* connection, fuse_config*) {
  // As many of the kernel's own calls at once as there are slots to answer.
  connection->max_background = static_cast<unsigned>(settings.threads);
  connection->congestion_threshold = static_cast<unsigned>(settings.threads);
  return nullptr;
}

int DoGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  Wait();
  return Result(fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                              : fstatat(settings.backing, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int DoReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  Wait();
  return backing::List(settings.backing, path, buffer, fill);
}

int OpenBacking(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
  Wait();
  return backing::Open(settings.backing, path, flags, mode, fi);
}

int DoOpen(const char* path, fuse_file_info* fi) { return OpenBacking(path, fi->flags & ~O_CREAT, 0, fi); }
int DoCreate(const char* path, mode_t mode, fuse_file_info* fi) { return OpenBacking(path, fi->flags | O_CREAT, mode, fi); }

int DoRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  Wait();
  return Result(static_cast<int>(pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int DoWrite(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
  Wait();
  return Result(static_cast<int>(pwrite(static_cast<int>(fi->fh), bytes, size, offset)));
}

int DoFsync(const char*, int data_only, fuse_file_info* fi) {
  Wait();
  const int fd = static_cast<int>(fi->fh);
  return Result(data_only != 0 ? fdatasync(fd) : fsync(fd));
}

int DoFlush(const char*, fuse_file_info*) {
  Wait();
  return 0;
}

int DoRelease(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int DoTruncate(const char* path, off_t size, fuse_file_info* fi) {
  Wait();
  return backing::Truncate(settings.backing, path, size, fi);
}

int DoUnlink(const char* path) {
  Wait();
  return backing::Unlink(settings.backing, path);
}

int DoRename(const char* from, const char* to, unsigned int flags) {
  Wait();
  return backing::Rename(settings.backing, from, to, flags);
}

int DoChmod(const char* path, mode_t mode, fuse_file_info*) {
  Wait();
  return backing::Chmod(settings.backing, path, mode);
}

int DoUtimens(const char* path, const timespec times[2], fuse_file_info*) {
  Wait();
  return backing::Utimens(settings.backing, path, times);
}

int DoStatfs(const char*, struct statvfs* st) {
  Wait();
  return Result(fstatvfs(settings.backing, st));
}

// No extended attributes: a server that keeps none, asked all the same.
int DoGetxattr(const char*, const char*, char*, size_t) {
  Wait();
  return -ENODATA;
}

fuse_operations Operations() {
  fuse_operations ops {};
  ops.init = DoInit;
  ops.getattr = DoGetattr;
  ops.readdir = DoReaddir;
  ops.open = DoOpen;
  ops.create = DoCreate;
  ops.read = DoRead;
  ops.write = DoWrite;
  ops.fsync = DoFsync;
  ops.flush = DoFlush;
  ops.release = DoRelease;
  ops.truncate = DoTruncate;
  ops.unlink = DoUnlink;
  ops.rename = DoRename;
  ops.chmod = DoChmod;
  ops.utimens = DoUtimens;
  ops.statfs = DoStatfs;
  ops.getxattr = DoGetxattr;
  return ops;
}

bool TakeNumber(const std::string& arg, const char* name, int& value) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = std::atoi(arg.c_str() + prefix.size());
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: slow_fs [--delay=MS] [--threads=N] BACKING MOUNTPOINT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!TakeNumber(arg, "delay", settings.delay_ms) && !TakeNumber(arg, "threads", settings.threads)) {
      places.push_back(arg);
    }
  }
  if (places.size() != 2 || settings.delay_ms < 0 || settings.threads < 1) return Usage();
  settings.backing = open(places[0].c_str(), O_RDONLY | O_DIRECTORY);
  if (settings.backing < 0) {
    std::perror(places[0].c_str());
    return 1;
  }
  const std::string options = "attr_timeout=0,entry_timeout=0,negative_timeout=0,auto_unmount,fsname=slow_fs,max_threads=" +
                              std::to_string(settings.threads);
  std::vector<std::string> fuse_args = {argv[0], places[1], "-f", "-o", options};
  std::vector<char*> fuse_argv;
  for (std::string& a : fuse_args) fuse_argv.push_back(a.data());
  const fuse_operations ops = Operations();
  return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &ops, nullptr);
}
