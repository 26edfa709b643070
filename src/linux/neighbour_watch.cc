#include "linux/neighbour_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestran::linux {

namespace {

void StartTheWatch(NeighbourWatch& watch, int fd) {
  watch.started = true;
  watch.opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch.opens < 0) {
    watch.blind = true;
    return;
  }
  // The descriptor's own link leads to the file open, whatever its name now.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (inotify_add_watch(watch.opens, path.c_str(), IN_OPEN) < 0) watch.blind = true;
  // Another's open during the look breaks the lease, which signals its
  // holder with SIGIO, whose default is to end the program. The program
  // takes no such signal otherwise: ignored, unless someone handles it.
  struct sigaction now {};
  if (sigaction(SIGIO, nullptr, &now) != 0 || (now.sa_handler == SIG_DFL && signal(SIGIO, SIG_IGN) == SIG_ERR)) {
    watch.blind = true;
  }
}

// Every open the watch saw since the last look, taken off its queue.
bool OpenedSinceTheLastLook(const NeighbourWatch& watch) {
  alignas(inotify_event) char events[4096];
  bool seen = false;
  for (;;) {
    const ssize_t got = read(watch.opens, events, sizeof events);
    if (got > 0) {
      seen = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return seen;
  }
}

// A lease taken and given back: refused (EAGAIN) while another descriptor
// has the file open (for writing, for a read lease). Any other refusal
// means it cannot be told.
bool OpenElsewhere(NeighbourWatch& watch, int fd, bool writable) {
  if (fcntl(fd, F_SETLEASE, writable ? F_WRLCK : F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno != EAGAIN) watch.blind = true;
  return true;
}

}  // namespace

bool OthersMayWantTheFile(NeighbourWatch& watch, int fd, bool remote, bool writable) {
  if (!watch.started) {
    if (remote) {
      watch.started = watch.blind = true;
    } else {
      StartTheWatch(watch, fd);
    }
  }
  if (watch.blind) return true;
  // The opens first: one made after them shows in the lease's answer.
  if (OpenedSinceTheLastLook(watch)) return true;
  return OpenElsewhere(watch, fd, writable);
}

void EndTheWatch(NeighbourWatch& watch) {
  if (watch.opens >= 0) close(watch.opens);
  watch = {};
}

}  // namespace kestran::linux
