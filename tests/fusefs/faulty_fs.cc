// faulty_fs [--control=FILE] [--lock=ERRNO] [--flock=ERRNO] [--threads=N [--peak=FILE]] BACKING MOUNTPOINT
//
// A pass-through file system over the directory BACKING, mounted at
// MOUNTPOINT in the foreground, that behaves like a file server or failing
// media where its control file says so (see fault_rules.h; it is read again
// whenever it is replaced). Every file is opened for direct I/O, so each
// read and write of a program is one call here and its short counts reach
// the program as they are. Byte-range locks and flock are the kernel's own,
// as on a local disk, unless --lock or --flock names the errno every such
// request answers. With --threads it answers up to N requests at once, as a
// server's slots do (the rules still count calls one by one), and --peak
// keeps in FILE the most writes it has had in hand at any one time.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fusefs/backing_calls.h"
#include "fusefs/fault_rules.h"

namespace {

using kestran::fusefs::Fault;
using kestran::fusefs::FaultKind;
using kestran::fusefs::Rule;

struct Settings {
  int backing = -1;      // the backing directory
  std::string control;   // the control file's path, "" for none
  int lock_error = 0;    // what byte-range locks answer, 0: the kernel's own
  int flock_error = 0;   // what flock answers, 0: the kernel's own
  int threads = 0;       // requests answered at once; 0: one at a time
  std::string peak;      // where the most writes in hand at once is kept, "" for nowhere
};
Settings settings;

// The rules, read again when the control file was replaced or changed.
std::vector<Rule> rules;
struct stat control_seen {};

void ReloadRules() {
  struct stat now {};
  if (settings.control.empty() || stat(settings.control.c_str(), &now) != 0) {
    rules.clear();
    control_seen = {};
    return;
  }
  if (now.st_ino == control_seen.st_ino && now.st_size == control_seen.st_size &&
      now.st_mtim.tv_sec == control_seen.st_mtim.tv_sec && now.st_mtim.tv_nsec == control_seen.st_mtim.tv_nsec) {
    return;
  }
  std::ifstream in(settings.control);
  std::ostringstream text;
  text << in.rdbuf();
  rules = kestran::fusefs::ParseRules(text.str());
  control_seen = now;
}

// The rules, their counts and the write-back cache are shared by every
// request in hand; the delay of a slow answer is waited out apart.
std::mutex shared_state;

// The fault for this call, copied out of the rules under the lock.
std::optional<Fault> FaultFor(const char* operation, const char* path) {
  std::optional<Fault> fault;
  {
    std::lock_guard<std::mutex> hold(shared_state);
    ReloadRules();
    const char* slash = std::strrchr(path, '/');
    if (const Fault* hit = kestran::fusefs::FaultFor(rules, operation, slash == nullptr ? path : slash + 1)) fault = *hit;
  }
  if (fault && fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  return fault;
}

// Writes in hand now, and the most at any one time, kept in the peak file
// whenever it grows.
int writes_in_hand = 0;
int peak_writes = 0;

void NotePeak() {
  if (settings.peak.empty()) return;
  const std::string next = settings.peak + ".new";
  if (FILE* out = std::fopen(next.c_str(), "w")) {
    std::fprintf(out, "%d\n", peak_writes);
    std::fclose(out);
    std::rename(next.c_str(), settings.peak.c_str());
  }
}

// Counts a write in hand for as long as it lives.
class WriteInHand {
 public:
  WriteInHand() {
    std::lock_guard<std::mutex> hold(shared_state);
    if (++writes_in_hand > peak_writes) {
      peak_writes = writes_in_hand;
      NotePeak();
    }
  }
  ~WriteInHand() {
    std::lock_guard<std::mutex> hold(shared_state);
    --writes_in_hand;
  }
  WriteInHand(const WriteInHand&) = delete;
  WriteInHand& operator=(const WriteInHand&) = delete;
};

using backing::Relative;
using backing::Result;

// Writes a write-back cache holds instead of the file, per path.
struct CachedWrite {
  off_t at;
  std::string bytes;
};
std::map<std::string, std::vector<CachedWrite>> cached;

// Whether the file's writes go to a write-back cache; `sync_error` is then
// what its syncs answer. Called with shared_state held, as is everything
// that touches the cache.
bool WriteBackCached(const char* path, int& sync_error) {
  ReloadRules();
  const char* slash = std::strrchr(path, '/');
  const Rule* rule = kestran::fusefs::WriteBackRule(rules, slash == nullptr ? path : slash + 1);
  if (rule == nullptr) return false;
  sync_error = rule->fault.error;
  return true;
}

void OverlayCached(const char* path, char* buffer, std::size_t size, off_t offset, std::size_t& got) {
  std::lock_guard<std::mutex> hold(shared_state);
  for (const CachedWrite& w : cached[path]) {
    const off_t from = std::max(offset, w.at);
    const off_t to = std::min<off_t>(offset + static_cast<off_t>(size), w.at + static_cast<off_t>(w.bytes.size()));
    if (from >= to) continue;
    std::memcpy(buffer + (from - offset), w.bytes.data() + (from - w.at), static_cast<std::size_t>(to - from));
    got = std::max(got, static_cast<std::size_t>(to - offset));
  }
}

int DoGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  const int r = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                              : fstatat(settings.backing, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) return -errno;
  std::lock_guard<std::mutex> hold(shared_state);
  for (const CachedWrite& w : cached[path]) {
    st->st_size = std::max<off_t>(st->st_size, w.at + static_cast<off_t>(w.bytes.size()));
  }
  return 0;
}

int DoReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  return backing::List(settings.backing, path, buffer, fill);
}

int OpenBacking(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
  return backing::Open(settings.backing, path, flags, mode, fi);
}

int DoOpen(const char* path, fuse_file_info* fi) { return OpenBacking(path, fi->flags & ~O_CREAT, 0, fi); }
int DoCreate(const char* path, mode_t mode, fuse_file_info* fi) { return OpenBacking(path, fi->flags | O_CREAT, mode, fi); }

int DoRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (const std::optional<Fault> fault = FaultFor("read", path)) {
    switch (fault->kind) {
      case FaultKind::kErrno: return -fault->error;
      case FaultKind::kEof: return 0;
      case FaultKind::kLate: break;
      default: size = fault->Cut(size);
    }
  }
  const ssize_t r = pread(static_cast<int>(fi->fh), buffer, size, offset);
  if (r < 0) return -errno;
  std::size_t got = static_cast<std::size_t>(r);
  OverlayCached(path, buffer, size, offset, got);
  return static_cast<int>(got);
}

int DoWrite(const char* path, const char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
  const WriteInHand in_hand;
  int answer = 0;  // an errno the call answers after writing
  if (const std::optional<Fault> fault = FaultFor("write", path)) {
    switch (fault->kind) {
      case FaultKind::kErrno: return -fault->error;
      case FaultKind::kShort: size = fault->Cut(size); break;
      case FaultKind::kTorn: size = fault->Cut(size); answer = EIO; break;
      case FaultKind::kWritten: answer = EIO; break;
      case FaultKind::kEof:
      case FaultKind::kLate: break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(shared_state);
    if (int ignored = 0; WriteBackCached(path, ignored)) {
      cached[path].push_back({offset, std::string(bytes, size)});
      return answer != 0 ? -answer : static_cast<int>(size);
    }
  }
  const ssize_t r = pwrite(static_cast<int>(fi->fh), bytes, size, offset);
  if (r < 0) return -errno;
  return answer != 0 ? -answer : static_cast<int>(r);
}

int DoFsync(const char* path, int data_only, fuse_file_info* fi) {
  if (const std::optional<Fault> fault = FaultFor("fsync", path); fault && fault->kind == FaultKind::kErrno) {
    return -fault->error;
  }
  {
    std::lock_guard<std::mutex> hold(shared_state);
    if (int error = 0; WriteBackCached(path, error) && !cached[path].empty()) {
      cached[path].clear();  // the cache's pages are lost, never reaching the file
      return -error;
    }
  }
  const int fd = static_cast<int>(fi->fh);
  return Result(data_only != 0 ? fdatasync(fd) : fsync(fd));
}

int DoFlush(const char*, fuse_file_info*) { return 0; }

int DoRelease(const char* path, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  std::lock_guard<std::mutex> hold(shared_state);
  cached.erase(path);
  return 0;
}

int DoTruncate(const char* path, off_t size, fuse_file_info* fi) {
  return backing::Truncate(settings.backing, path, size, fi);
}

int DoUnlink(const char* path) { return backing::Unlink(settings.backing, path); }
int DoRmdir(const char* path) { return Result(unlinkat(settings.backing, Relative(path).c_str(), AT_REMOVEDIR)); }
int DoMkdir(const char* path, mode_t mode) { return Result(mkdirat(settings.backing, Relative(path).c_str(), mode)); }
int DoRename(const char* from, const char* to, unsigned int flags) {
  return backing::Rename(settings.backing, from, to, flags);
}
int DoChmod(const char* path, mode_t mode, fuse_file_info*) { return backing::Chmod(settings.backing, path, mode); }
int DoChown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return Result(fchownat(settings.backing, Relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}
int DoUtimens(const char* path, const timespec times[2], fuse_file_info*) {
  return backing::Utimens(settings.backing, path, times);
}
int DoStatfs(const char*, struct statvfs* st) { return Result(fstatvfs(settings.backing, st)); }

// Extended attributes go through a descriptor of the backing file.
template <typename Call>
int OnBackingFile(const char* path, Call call) {
  const int fd = openat(settings.backing, Relative(path).c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -errno;
  const int r = call(fd);
  close(fd);
  return r;
}
int DoGetxattr(const char* path, const char* name, char* value, size_t size) {
  return OnBackingFile(path, [&](int fd) { return Result(static_cast<int>(fgetxattr(fd, name, value, size))); });
}
int DoSetxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  return OnBackingFile(path, [&](int fd) { return Result(fsetxattr(fd, name, value, size, flags)); });
}
int DoListxattr(const char* path, char* list, size_t size) {
  return OnBackingFile(path, [&](int fd) { return Result(static_cast<int>(flistxattr(fd, list, size))); });
}
int DoRemovexattr(const char* path, const char* name) {
  return OnBackingFile(path, [&](int fd) { return Result(fremovexattr(fd, name)); });
}

int DoLock(const char*, fuse_file_info*, int, struct flock*) { return -settings.lock_error; }
int DoFlock(const char*, fuse_file_info*, int) { return -settings.flock_error; }

// The kernel hands a file system at most max_background calls of its own
// at once (12 unless the file system asks for more): as many as it has
// threads to answer them.
void* DoInit(fuse_conn_info* connection, fuse_config*) {
  if (settings.threads > 0) connection->max_background = static_cast<unsigned>(settings.threads);
  return nullptr;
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
  ops.rmdir = DoRmdir;
  ops.mkdir = DoMkdir;
  ops.rename = DoRename;
  ops.chmod = DoChmod;
  ops.chown = DoChown;
  ops.utimens = DoUtimens;
  ops.statfs = DoStatfs;
  ops.getxattr = DoGetxattr;
  ops.setxattr = DoSetxattr;
  ops.listxattr = DoListxattr;
  ops.removexattr = DoRemovexattr;
  // Where these are left out, the kernel keeps the locks itself.
  if (settings.lock_error != 0) ops.lock = DoLock;
  if (settings.flock_error != 0) ops.flock = DoFlock;
  return ops;
}

bool TakeOption(const std::string& arg, const char* name, std::string& value) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: faulty_fs [--control=FILE] [--lock=ERRNO] [--flock=ERRNO] [--threads=N [--peak=FILE]] "
               "BACKING MOUNTPOINT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (TakeOption(arg, "control", value)) {
      settings.control = value;
    } else if (TakeOption(arg, "lock", value)) {
      settings.lock_error = kestran::fusefs::ErrnoNamed(value);
      if (settings.lock_error == 0) return Usage();
    } else if (TakeOption(arg, "flock", value)) {
      settings.flock_error = kestran::fusefs::ErrnoNamed(value);
      if (settings.flock_error == 0) return Usage();
    } else if (TakeOption(arg, "threads", value)) {
      settings.threads = std::atoi(value.c_str());
      if (settings.threads < 1) return Usage();
    } else if (TakeOption(arg, "peak", value)) {
      settings.peak = value;
    } else {
      places.push_back(arg);
    }
  }
  if (places.size() != 2) return Usage();
  settings.backing = open(places[0].c_str(), O_RDONLY | O_DIRECTORY);
  if (settings.backing < 0) {
    std::perror(places[0].c_str());
    return 1;
  }
  // In the foreground, one request at a time unless --threads asks for more,
  // and nothing cached: the tests change the backing files between runs.
  std::string options = "attr_timeout=0,entry_timeout=0,negative_timeout=0,auto_unmount,fsname=faulty_fs";
  if (settings.threads > 0) options += ",max_threads=" + std::to_string(settings.threads);
  std::vector<std::string> fuse_args = {argv[0], places[1], "-f", "-o", options};
  if (settings.threads == 0) fuse_args.push_back("-s");
  NotePeak();
  std::vector<char*> fuse_argv;
  for (std::string& a : fuse_args) fuse_argv.push_back(a.data());
  const fuse_operations ops = Operations();
  return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &ops, nullptr);
}
