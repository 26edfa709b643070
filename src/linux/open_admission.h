#pragma once
// Admission at open: a file is opened to write only along a path the link
// rule allows, and only a file the DOS rules admit stays open (no directory,
// nothing read-only opened to write, no FIFO or device as a log), under its
// sharing lock. Refusals that waiting will not change are final.
#include <sys/types.h>

#include <string>

#include "platform/file_result.h"

namespace kestran::linux {

// open() with the flags every handle has (close-on-exec, no controlling
// terminal, no wait for a FIFO's other end), made again when interrupted;
// a write or create walks the path under the link rule, and a link it
// refuses leaves its words in `refusal` (errno EACCES).
int OpenFd(const std::string& path, int flags, mode_t mode, std::string& refusal);
int OpenFd(const std::string& path, int flags, mode_t mode = 0);

// The result of an open of `path` that failed with `error` (`refusal`: the
// link rule's words, if it refused).
platform::FileResult OpenFailed(int error, const std::string& path, const std::string& refusal = {});

// A missing name is 2 when its directory exists and 3 when the path to it
// does not (or is a link to nothing).
platform::FileResult Missing(const std::string& path);

// Checks an opened descriptor against the DOS rules and takes the sharing
// lock; on refusal the descriptor is closed.
platform::FileResult Admit(int fd, bool writing, bool appending, bool& device, std::string& refused);

// Transfers wait for a FIFO's other end, as the open did not.
void MakeBlocking(int fd);

}  // namespace kestran::linux
