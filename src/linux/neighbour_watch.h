#pragma once
// Whether another process on this machine may be about to lock a file: one
// that has it open now, or that opened it since the last look. The scan's
// gaps between its lock windows are for such a neighbour; with none about,
// there is no one to leave them for.
//
// A write lease can be had only on a file no one else has open, so a lease
// taken and given back at once tells of those who keep the file open (for
// a descriptor open only for reading, whose locks are shared, a read lease
// tells of those who have it open for writing: only they can want a lock
// that conflicts); a watch of the file's opens tells of those who open it
// for each try. Where
// neither can be asked (a file server, whose other machines are never seen;
// a file of another owner, without the right to lease it; no inotify), the
// answer is always yes.

namespace kestran::linux {

struct NeighbourWatch {
  int opens = -1;       // inotify descriptor watching the file's opens
  bool started = false;
  bool blind = false;   // the system cannot tell: another may always be there
};

// The look: true when another process may want the file. The first one
// starts the watch; `remote`: the file lies on a file server; `writable`:
// the descriptor is open for writing.
bool OthersMayWantTheFile(NeighbourWatch& watch, int fd, bool remote, bool writable);
// Lets go of the watch, with the file's descriptor.
void EndTheWatch(NeighbourWatch& watch);

}  // namespace kestran::linux
