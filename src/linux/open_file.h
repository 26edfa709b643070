#pragma once
// What the file services keep for a handle: its descriptor, position and
// what it was opened for.
#include <cstdint>
#include <string>

#include "linux/neighbour_watch.h"

namespace kestran::linux {

struct OpenFile {
  int fd = -1;
  std::int64_t position = 0;
  bool readable = false;
  bool writable = false;
  bool device = false;
  bool own_locks = false;  // the owner takes byte-range locks of its own
  bool appending = false;  // every write goes to the file's end
  std::string locks_refused;  // why the file system refused a byte-range lock, if it did
  bool plain_writes = false;  // writable, a disk file at any place, its owner's locks kept: no check first
  std::string sharing_refused;  // why it refused the sharing lock (flock) at the open, if it did
  bool remote = false;  // on a file server: a batch of writes is worth the ring
  bool kind_known = false;  // `remote` looked at (once a handle)
  NeighbourWatch neighbours;  // whether another process may want the file's locks
};

}  // namespace kestran::linux
