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

namespace kestran::linux {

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

// Whose links a walk is following: none (every link met is judged on its
// own), or one untrusted user's, until the target of that user's first link
// is reached. Everything on the way there must be that user's.
struct Restriction {
  bool active = false;
  uid_t owner = 0;
  std::size_t base = 0;  // the components ahead that follow the target
};

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

// A directory on the way to an untrusted link's target: the link's owner's,
// or root's where no one else can replace what it holds (/, /srv; a sticky
// one such as /tmp).
bool FitOnTheWay(const struct stat& st, uid_t owner) {
  if (st.st_uid == owner) return true;
  return st.st_uid == 0 && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// A walk along a path: the directory reached so far, and the components
// still ahead of it (the next one last).
struct Walk {
  Descriptor directory;
  std::vector<std::string> ahead;
  int links = 0;
  std::optional<RefusedLink>& refused;
  Restriction restriction;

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

  bool Refuse(RefusedLink what) {
    refused = what;
    errno = EACCES;
    return false;
  }

  // The component just taken off is the untrusted link's target itself.
  bool AtTarget() const { return restriction.active && ahead.size() == restriction.base; }

  // A link of `link`'s owner met on the way: one of root's or the user's
  // starts nothing; another's is followed only to what is its owner's.
  bool Allowed(const struct stat& link) {
    if (restriction.active) {
      if (link.st_uid == restriction.owner) return true;
      return Refuse({restriction.owner, link.st_uid, "link"});
    }
    if (TrustedOwner(link.st_uid)) return true;
    restriction = Restriction{true, link.st_uid, ahead.size()};
    return true;
  }

  // A directory just entered, under a restriction.
  bool DirectoryFits(const struct stat& st) {
    if (!restriction.active) return true;
    const bool fits = AtTarget() ? st.st_uid == restriction.owner : FitOnTheWay(st, restriction.owner);
    if (!fits) return Refuse({restriction.owner, st.st_uid, "directory"});
    if (AtTarget()) restriction.active = false;
    return true;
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
      struct stat st;
      if (directory.get() < 0 || fstat(directory.get(), &st) != 0) return false;
      return DirectoryFits(st);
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
    if (!DirectoryFits(st)) return false;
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

  // Opens the last component. As an untrusted link's target, a file is
  // created only in a directory of the link's owner's: elsewhere only one
  // that exists is opened, and a missing one is refused.
  int OpenLast(const std::string& last, int flags, mode_t mode) {
    struct stat holder;
    if (!AtTarget() || (flags & O_CREAT) == 0) return openat(directory.get(), last.c_str(), flags | O_NOFOLLOW, mode);
    if (fstat(directory.get(), &holder) != 0) return -1;
    if (holder.st_uid == restriction.owner) return openat(directory.get(), last.c_str(), flags | O_NOFOLLOW, mode);
    const int fd = (flags & O_EXCL) != 0 ? -1 : openat(directory.get(), last.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW);
    if (fd < 0 && (errno == ENOENT || (flags & O_EXCL) != 0)) Refuse({restriction.owner, holder.st_uid, "directory"});
    return fd;
  }

  // The file opened: an untrusted link's target is its owner's (or one the
  // program's user made in that owner's directory), and a file with other
  // names belongs to the owner of the directory that holds it.
  bool OpenedFits(int fd) {
    struct stat st, holder;
    if (fstat(fd, &st) != 0 || fstat(directory.get(), &holder) != 0) return false;
    if (AtTarget() && st.st_uid != restriction.owner &&
        !(st.st_uid == geteuid() && holder.st_uid == restriction.owner)) {
      return Refuse({restriction.owner, st.st_uid, S_ISDIR(st.st_mode) ? "directory" : "file"});
    }
    // Another name may be anyone's file linked in by whoever can write the
    // directory: only its owner's own directory, which no one else may
    // write, vouches for it.
    const bool others_write = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (S_ISREG(st.st_mode) && st.st_nlink > 1 && (st.st_uid != holder.st_uid || others_write)) {
      return Refuse({holder.st_uid, st.st_uid, st.st_uid == holder.st_uid ? "shared" : "file", true});
    }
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
  Walk walk{Descriptor(), {}, 0, refused, {}};
  if (!walk.Begin(path)) return -1;
  for (;;) {
    std::string last;
    if (!walk.ToLast(last)) return -1;
    Descriptor fd(walk.OpenLast(last, flags, mode));
    if (fd.get() >= 0) return walk.OpenedFits(fd.get()) ? fd.Release() : -1;
    // O_NOFOLLOW refuses a link as the last component with ELOOP.
    if (errno != ELOOP) return -1;
    bool kernel = false;
    if (!walk.MeetLink(last, kernel)) return -1;
    if (kernel) return openat(walk.directory.get(), last.c_str(), flags, mode);
  }
}

int OpenHoldingDirectory(const std::string& path, std::string& last, std::optional<RefusedLink>& refused) {
  Walk walk{Descriptor(), {}, 0, refused, {}};
  if (!walk.Begin(path) || !walk.ToLast(last)) return -1;
  if (last == "." || last == "..") {
    errno = EISDIR;
    return -1;
  }
  return walk.directory.Release();
}

std::string RefusalWords(const RefusedLink& refused) {
  if (refused.hard) {
    const std::string where = std::string_view(refused.what) == "shared"
                                  ? std::string("a directory that others may write")
                                  : "a directory of " + UserName(refused.link_owner) + "'s";
    return "not written: a file of " + UserName(refused.owner) + "'s that has another name elsewhere, in " + where;
  }
  return "not followed: a link of " + UserName(refused.link_owner) + "'s to a " + refused.what + " of " +
         UserName(refused.owner) + "'s";
}

}  // namespace kestran::linux
