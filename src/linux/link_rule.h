#pragma once
// Which links a file opened for writing may be reached through.
//
// A board's directory is often writable by the board's own user, while the
// sysop runs this program as root, from cron. Whatever that user can put
// there must not lead root to write or create anything the user could not.
// So the path is walked one component at a time, from descriptors, never
// re-read by name, so what was checked is what is opened:
// - A symbolic link of root's or of the user the program runs as is
//   followed, and what lies beyond it is walked by the same rule.
// - Any other user's link is followed only to what is that user's: its
//   target must belong to the link's owner (or be a file of the program's
//   user in a directory of the link's owner's, as an earlier run left it
//   there), a file it would create must go into a directory of the link's
//   owner's, and each directory on the way there must be the owner's or
//   root's and writable by no one else. A user may point only at what is
//   theirs.
// - An existing file opened to write that has other names (hard links) is
//   refused unless it lies in a directory of its own owner's that no one
//   else may write: elsewhere it may be another's file, linked in.
// Links on the process file system (/dev/stdout's /proc/self/fd/1) are
// followed by the kernel once allowed: nobody can plant one there, and their
// targets are not paths.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kestran::linux {

// What the rule refused: a link of `link_owner`'s that leads to a `what` of
// `owner`'s; or (`hard`) a file of `owner`'s with other names, in a
// directory of `link_owner`'s ("shared": one that others may write).
struct RefusedLink {
  uid_t link_owner = 0;
  uid_t owner = 0;
  const char* what = "file";  // "file", "directory", "link"
  bool hard = false;
};

// open(2) of `path` with `flags` and `mode`, following only the links the
// rule allows. The descriptor, or -1 with errno set; a link refused sets
// errno to EACCES and says which in `refused`.
int OpenFollowingAllowedLinks(const std::string& path, int flags, mode_t mode,
                              std::optional<RefusedLink>& refused);

// The directory that holds the last component of `path`, reached under the
// rule and opened with O_PATH (for openat, renameat and the like), and that
// component in `last`, which is not looked at: it is a name to create or to
// rename onto. -1 with errno as above; EISDIR when the path names a
// directory itself ("." or a trailing "/").
int OpenHoldingDirectory(const std::string& path, std::string& last, std::optional<RefusedLink>& refused);

// "not followed: a link of nobody's to a file of root's", or "not written:
// a file of root's that has another name elsewhere, in a directory of
// nobody's", with the users' names from the password database (their
// numbers where there are none).
std::string RefusalWords(const RefusedLink& refused);

}  // namespace kestran::linux
