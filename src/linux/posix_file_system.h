#pragma once
// The DOS file services on Linux files: the one implementation of the seam,
// keeping the handles and handing each concept to a file of its own:
// case-insensitive names (dos_names), DOS attributes from user.DOSATTRIB
// and the permission bits (dos_attributes), sharing through flock
// (share_locks), byte-range locks of the handle's own through F_OFD_SETLK,
// others' checked with F_OFD_GETLK where a handle takes none (range_locks),
// whether another process may want them (neighbour_watch),
// what an open admits (open_admission), the transfers themselves
// (transfers), the answer to an interrupted call (interrupted_calls) and
// the errno table that keeps the DOS numbering (errno_codes).
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "linux/open_file.h"
#include "platform/file_system.h"

namespace kestran::linux {

class PosixFileSystem : public platform::FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override;

  platform::FileResult Open(std::string_view name, std::uint8_t open_mode, int& handle) override;
  platform::FileResult Create(std::string_view name, int& handle) override;
  platform::FileResult CreateNew(std::string_view name, int like, int& handle) override;
  platform::FileResult Rename(std::string_view from, std::string_view to) override;
  platform::FileResult Remove(std::string_view name) override;
  platform::FileResult ListNames(std::string_view prefix, std::vector<std::string>& names) override;
  platform::FileResult Read(int handle, void* buffer, std::uint32_t count) override;
  platform::FileResult ReadAt(int handle, void* buffer, std::uint32_t count, std::int64_t position) override;
  platform::FileResult Write(int handle, const void* buffer, std::uint32_t count) override;
  platform::FileResult WriteAt(int handle, const void* buffer, std::uint32_t count, std::int64_t position) override;
  // Straight to the system where WriteAt would go there (linux/batch_writes.h),
  // otherwise each write through WriteAt.
  std::size_t WriteBatch(int handle, std::span<platform::BatchWrite> writes) override;
  platform::FileResult Seek(int handle, std::int64_t position) override;
  platform::FileResult Tell(int handle, std::int64_t& position) override;
  platform::FileResult Size(int handle, std::int64_t& size) override;
  platform::FileResult Truncate(int handle) override;
  platform::FileResult Close(int handle) override;
  platform::FileResult LockRange(int handle, std::int64_t position, std::uint32_t count, platform::RangeLock kind) override;
  std::string_view LocksRefused(int handle) override;
  std::string_view SharingRefused(int handle) override;
  // As the neighbour watch tells (linux/neighbour_watch.h) for a disk file;
  // true for a device.
  bool OthersMayWantTheFile(int handle) override;
  bool OnAFileServer(int handle) override;
  platform::FileResult Sync(int handle) override;
  platform::FileResult IdentityOf(int handle, platform::FileIdentity& identity) override;
  platform::FileResult IsDevice(int handle, bool& device) override;
  platform::FileResult FindFirst(std::string_view name, std::uint8_t search_attributes, platform::FoundFile& found) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  bool NameLeadsTo(std::string_view name, int handle) override;
  platform::FileResult CurrentDirectory(std::string& path) override;
  platform::FileResult ChangeDirectory(std::string_view path) override;

 private:
  OpenFile* Find(int handle);
  // A new handle for the file.
  int Keep(OpenFile file);
  // The checks of a positional transfer: the handle open for it, the place
  // in the file, no lock of another's over the bytes. 0, with `file` set,
  // when it may go ahead.
  platform::FileResult AdmitTransfer(int handle, std::int64_t position, std::uint32_t count, bool writing, OpenFile*& file);
  // WriteAt with every check first; apart, so the way without them saves
  // no more registers than it uses.
  [[gnu::noinline]] platform::FileResult WriteAtChecked(int handle, const void* buffer, std::uint32_t count, std::int64_t position);

  std::map<int, OpenFile> files_;
  // The last handle looked up: a scan asks for the same one thousands of
  // times in a row. Cleared when a file is closed.
  int last_handle_ = -1;
  OpenFile* last_file_ = nullptr;
  int next_handle_ = 5;  // DOS hands out 5 and up after the standard handles
};

}  // namespace kestran::linux
