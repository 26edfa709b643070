#include "linux/link_rule.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace kestran::platform {

namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one name

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) {
      int saved = errno;  // a failure being reported keeps its errno
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int OpenPlace(int directory, const char* name, int flags) {
  return openat(directory, name, flags | O_PATH | O_CLOEXEC);
}

// A walk along a path: the directory reached so far, and the components
// still ahead of it (the next one last).
struct Walk {
  Descriptor directory;
  std::vector<std::string> ahead;
  int links = 0;
  std::optional<RefusedLink>& refused;

  // The components of `path` go before those already ahead. A path that
  // ends in "/" (or is ".") ends in ".", so its last component must be a
  // directory.
  void Prepend(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view part = path.substr(start, end - start);
      if (!part.empty() && part != ".") parts.emplace_back(part);
      start = end + 1;
    }
    if (parts.empty() || path.back() == '/') parts.emplace_back(".");
    ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
  }

  // Starts at the root or at the current directory.
  bool Begin(std::string_view path) {
    if (path.empty()) {
      errno = ENOENT;
      return false;
    }
    Prepend(path);
    directory.Reset(OpenPlace(AT_FDCWD, path[0] == '/' ? "/" : ".", O_DIRECTORY));
    return directory.get() >= 0;
  }

  // The rule itself, for the link `link` that the directory reached holds.
  bool Allowed(const struct stat& link) {
    struct stat holder;
    if (fstat(directory.get(), &holder) != 0) return false;
    if (link.st_uid == geteuid() || link.st_uid == holder.st_uid) return true;
    refused = RefusedLink{link.st_uid, holder.st_uid};
    errno = EACCES;
    return false;
  }

  // Goes on where the link, already allowed, points: its target's
  // components come next, from the root when the target is absolute.
  bool Follow(int link) {
    char target[PATH_MAX];
    ssize_t n = readlinkat(link, "", target, sizeof target);
    if (n < 0) return false;
    if (n == 0 || static_cast<std::size_t>(n) == sizeof target) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    std::string_view text(target, static_cast<std::size_t>(n));
    Prepend(text);
    if (text[0] == '/') directory.Reset(OpenPlace(AT_FDCWD, "/", O_DIRECTORY));
    return directory.get() >= 0;
  }

  // `name` in the directory reached is a link: checks it. `kernel` is set
  // for a link of the process file system, which the caller opens with the
  // kernel following it; any other is followed here.
  bool MeetLink(const std::string& name, bool& kernel) {
    kernel = false;
    if (++links > kMostLinks) {
      errno = ELOOP;
      return false;
    }
    Descriptor link(OpenPlace(directory.get(), name.c_str(), O_NOFOLLOW));
    struct stat st;
    if (link.get() < 0 || fstat(link.get(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      errno = ELOOP;  // replaced meanwhile: the open that saw a link failed
      return false;
    }
    if (!Allowed(st)) return false;
    struct statfs fs;
    if (fstatfs(link.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      kernel = true;
      return true;
    }
    return Follow(link.get());
  }

  // Moves into the directory `name`, following a link to it.
  bool Enter(const std::string& name) {
    if (name == "..") {
      directory.Reset(OpenPlace(directory.get(), "..", O_DIRECTORY));
      return directory.get() >= 0;
    }
    Descriptor next(OpenPlace(directory.get(), name.c_str(), O_NOFOLLOW));
    struct stat st;
    if (next.get() < 0 || fstat(next.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      bool kernel = false;
      if (!MeetLink(name, kernel)) return false;
      if (kernel) directory.Reset(OpenPlace(directory.get(), name.c_str(), O_DIRECTORY));
      return directory.get() >= 0;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    directory.Reset(next.Release());
    return true;
  }

  // Walks every component but the last, which it takes off into `last`.
  bool ToLast(std::string& last) {
    while (ahead.size() > 1) {
      std::string name = std::move(ahead.back());
      ahead.pop_back();
      if (!Enter(name)) return false;
    }
    last = std::move(ahead.back());
    ahead.pop_back();
    return true;
  }
};

std::string UserName(uid_t user) {
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found != nullptr) return found->pw_name;
    return std::to_string(user);
  }
}

}  // namespace

int OpenFollowingAllowedLinks(const std::string& path, int flags, mode_t mode,
                              std::optional<RefusedLink>& refused) {
  Walk walk{Descriptor(), {}, 0, refused};
  if (!walk.Begin(path)) return -1;
  for (;;) {
    std::string last;
    if (!walk.ToLast(last)) return -1;
    int fd = openat(walk.directory.get(), last.c_str(), flags | O_NOFOLLOW, mode);
    // O_NOFOLLOW refuses a link as the last component with ELOOP.
    if (fd >= 0 || errno != ELOOP) return fd;
    bool kernel = false;
    if (!walk.MeetLink(last, kernel)) return -1;
    if (kernel) return openat(walk.directory.get(), last.c_str(), flags, mode);
  }
}

int OpenHoldingDirectory(const std::string& path, std::string& last, std::optional<RefusedLink>& refused) {
  Walk walk{Descriptor(), {}, 0, refused};
  if (!walk.Begin(path) || !walk.ToLast(last)) return -1;
  if (last == "." || last == "..") {
    errno = EISDIR;
    return -1;
  }
  return walk.directory.Release();
}

std::string RefusalWords(const RefusedLink& refused) {
  return "not followed: a link owned by " + UserName(refused.link_owner) + " in a directory of " +
         UserName(refused.directory_owner) + "'s";
}

}  // namespace kestran::platform
