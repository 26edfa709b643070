#pragma once
// Whether another process on this machine may be about to lock a file: one
// that has it open now. The scan's gaps between its lock windows are for
// such a neighbour; with none about, there is no one to leave them for.
//
// A write lease can be had only on a file no one else has open, so a lease
// taken and given back at once tells of those who have the file open (for
// a descriptor open only for reading, whose locks are shared, a read lease
// tells of those who have it open for writing: only they can want a lock
// that conflicts). A program that opens the file anew for each try, and
// closes it between tries, is seen only when a look meets a try. Where the
// lease cannot be asked (a file server, whose other machines are never
// seen; a file of another owner, without the right to lease it), the
// answer is always yes.

namespace kestran::linux {

struct NeighbourWatch {
  bool started = false;
  bool blind = false;  // the system cannot tell: another may always be there
};

// The look: true when another process may want the file. `remote`: the
// file lies on a file server; `writable`: the descriptor is open for
// writing.
bool OthersMayWantTheFile(NeighbourWatch& watch, int fd, bool remote, bool writable);

}  // namespace kestran::linux
