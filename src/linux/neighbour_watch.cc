#include "linux/neighbour_watch.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace kestran::linux {

namespace {

void StartTheWatch(NeighbourWatch& watch, bool remote) {
  watch.started = true;
  watch.blind = remote;
  // Another's open during the look breaks the lease, which signals its
  // holder with SIGIO, whose default is to end the program. The program
  // takes no such signal otherwise: ignored, unless someone handles it.
  struct sigaction now {};
  if (sigaction(SIGIO, nullptr, &now) != 0 || (now.sa_handler == SIG_DFL && signal(SIGIO, SIG_IGN) == SIG_ERR)) {
    watch.blind = true;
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
  if (!watch.started) StartTheWatch(watch, remote);
  if (watch.blind) return true;
  return OpenElsewhere(watch, fd, writable);
}

}  // namespace kestran::linux
