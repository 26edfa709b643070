#pragma once
// Which symbolic links a file opened for writing may be reached through.
//
// A board's directory is often writable by the board's own user, while the
// sysop runs this program as root, from cron. A link planted there would
// have root write the board's names into any file the link points at. So a
// link met on the way to a file that is written (the last component, or a
// directory on the way, wherever the name's own links lead) is followed
// only when it belongs to the user the program runs as, or to the owner of
// the directory that holds it, who could put any file there anyway. The
// kernel keeps this rule only for sticky directories that all may write,
// and only where it is switched on.
//
// The path is walked one component at a time from descriptors, never
// re-read by name, so what was checked is what is opened. Links on the
// process file system (/dev/stdout's /proc/self/fd/1) are followed by the
// kernel once allowed: nobody can plant one there, and their targets are
// not paths.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kestran::platform {

// A link the rule does not follow: whose it is, and whose its directory is.
struct RefusedLink {
  uid_t link_owner = 0;
  uid_t directory_owner = 0;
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

// "not followed: a link owned by nobody in a directory of root's", with
// the users' names from the password database (their numbers where there
// are none).
std::string RefusalWords(const RefusedLink& refused);

}  // namespace kestran::platform
