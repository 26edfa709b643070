#include "linux/file_system_kind.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kestran::linux {

namespace {

// The f_type numbers of the file systems whose calls travel to a server (a
// FUSE server counts: its calls leave the kernel, often for the network).
constexpr std::array<unsigned long, 13> kNetworkKinds = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x01021997,  // 9P
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
    0x564C,      // NCP
};

}  // namespace

bool OnANetworkFileSystem(int fd) {
  struct statfs kind {};
  int result = 0;
  do {
    result = fstatfs(fd, &kind);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  const auto type = static_cast<unsigned long>(kind.f_type) & 0xFFFFFFFFUL;
  return std::find(kNetworkKinds.begin(), kNetworkKinds.end(), type) != kNetworkKinds.end();
}

}  // namespace kestran::linux
