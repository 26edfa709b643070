#pragma once
// What kind of file system holds a file, as far as the way of writing a
// batch cares: a file server answers each call late but many at once, a
// local one at once, one at a time.

namespace kestran::linux {

// The descriptor's file lies on a network file system (NFS, SMB, a FUSE
// server, a cluster's file system); false for a local one or where the
// system cannot say.
bool OnANetworkFileSystem(int fd);

}  // namespace kestran::linux
