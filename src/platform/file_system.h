#pragma once
// The DOS file services over handles. Every call returns its result as one
// value (platform/file_result.h): 0 on success or a DOS result code named in
// platform/result_codes.h, with the system's words for a failure.
//
// Names follow DOS: "\" separates directories, letters match without regard
// to case; a created file takes the name as written.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_result.h"

namespace kestran::platform {

// Access part of a DOS open mode (bits 0 to 2).
enum class Access : std::uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
// Bit 3 of an open mode, which DOS leaves unused: every write through the
// handle goes to the file's end as it then stands, wherever another
// program's writes have put it (a log that two programs append to).
constexpr std::uint8_t kOpenAppending = 0x08;

// DOS file attributes.
constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;

// A byte-range lock of a handle's own: a shared one conflicts only with
// another holder's exclusive lock, an exclusive one with any lock of another.
enum class RangeLock : std::uint8_t { kNone, kShared, kExclusive };

// Which file a handle is open on, as the system tells files apart: its
// device and its number there, and its size in bytes.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
};

struct FoundFile {
  std::string name;  // as it stands in the directory
  std::uint8_t attributes = 0;
  std::int64_t size = 0;
};

// What came of one write of a batch: a result as any call's, and whether
// the write was made at all.
enum class WriteOutcome : std::uint8_t {
  kWritten,  // every byte went
  kFailed,   // code and reason say why; done bytes went before the failure
  kNotMade,  // never handed to the system (a termination request came first): nothing of it went
};
struct WriteResult {
  WriteOutcome outcome = WriteOutcome::kNotMade;
  int code = 0;             // the DOS code of a failure, else 0
  std::uint32_t done = 0;   // bytes that went
  std::string reason;       // the system's words for a failure
  // Back to a result not yet made, the reason's room kept: a batch resets
  // every write's result, and most never fail.
  void Clear() {
    outcome = WriteOutcome::kNotMade;
    code = 0;
    done = 0;
    reason.clear();
  }
  // The write's result as a lone WriteAt's would be.
  FileResult AsFileResult() const { return FileResult(code, reason).WithBytes(done); }
};

// One positional write of a batch: `count` bytes from `bytes` at byte
// `position` of the file, and, once the batch is back, its result.
struct BatchWrite {
  std::int64_t position = 0;
  const void* bytes = nullptr;
  std::uint32_t count = 0;
  WriteResult result;
};

// A call the system interrupts (EINTR) is made again, a bounded number of
// times in a row and never once a termination request is pending; beyond
// that the interruption is the call's failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file. open_mode is the DOS access and sharing byte;
  // access is its low 3 bits.
  virtual FileResult Open(std::string_view name, std::uint8_t open_mode, int& handle) = 0;
  // Creates a file, or truncates an existing one, for reading and writing.
  virtual FileResult Create(std::string_view name, int& handle) = 0;
  // Creates a new file for reading and writing, with the read and write
  // permission bits of the open file `like` (never an execute, setuid,
  // setgid or sticky bit: the new file is a copy of data, not a program),
  // held under the exclusive sharing lock of a write open while it is open.
  // Nothing that stands under the name is opened, a link included: 80 when
  // the name exists.
  virtual FileResult CreateNew(std::string_view name, int like, int& handle) = 0;
  // Puts the file `from` in the place of `to` in one step, replacing what
  // stood there (a link itself, not its target), and makes the change
  // durable. Both in one directory.
  virtual FileResult Rename(std::string_view from, std::string_view to) = 0;
  // Removes the name (a link itself, not its target).
  virtual FileResult Remove(std::string_view name) = 0;
  // The names in the directory of `prefix` (the current one when it names
  // none) that begin with its last component, exactly as written, in byte
  // order: the files a program made there under names of its own.
  virtual FileResult ListNames(std::string_view prefix, std::vector<std::string>& names) = 0;
  // Reads up to count bytes at the handle's position and moves it on; the
  // result's bytes() says how many came. Fewer than count with success
  // means the file ended; a read that fails after part of it came gives
  // the failure's code, with the bytes that came.
  virtual FileResult Read(int handle, void* buffer, std::uint32_t count) = 0;
  // The same at byte `position`, leaving the handle's position where it was.
  virtual FileResult ReadAt(int handle, void* buffer, std::uint32_t count, std::int64_t position) {
    std::int64_t saved = 0;
    if (FileResult told = Tell(handle, saved); !told.ok()) return told;
    if (FileResult sought = Seek(handle, position); !sought.ok()) return sought;
    FileResult read = Read(handle, buffer, count);
    FileResult back = Seek(handle, saved);
    return read.ok() && !back.ok() ? std::move(back).WithBytes(read.bytes()) : read;
  }
  // Writes count bytes at the handle's position and moves it on. Success
  // only when all of them went; otherwise the failure's code (101 when the
  // file system took no more bytes, as on a full disk), with the bytes that
  // went before it.
  virtual FileResult Write(int handle, const void* buffer, std::uint32_t count) = 0;
  // The same at byte `position`, leaving the handle's position where it was.
  virtual FileResult WriteAt(int handle, const void* buffer, std::uint32_t count, std::int64_t position) = 0;
  // Writes a batch of positional writes through one handle (a load's
  // write-backs), each with a result of its own; the handle's position
  // stays where it was. The system may have all of them in hand at once,
  // so no two may overlap, and their order on disk is not theirs in the
  // batch. A short write is continued as WriteAt's would be. Once a
  // termination request is pending no further write is handed over (those
  // are kNotMade); every write that was is waited for, so each result says
  // what is on the file. Returns how many were written whole.
  virtual std::size_t WriteBatch(int handle, std::span<BatchWrite> writes) = 0;
  virtual FileResult Seek(int handle, std::int64_t position) = 0;
  virtual FileResult Tell(int handle, std::int64_t& position) = 0;
  virtual FileResult Size(int handle, std::int64_t& size) = 0;
  // Cuts the file at the handle's position (DOS: a write of 0 bytes).
  virtual FileResult Truncate(int handle) = 0;
  virtual FileResult Close(int handle) = 0;
  // Sets the handle's own lock on count bytes (count > 0) at position,
  // replacing whatever lock of its own covered them; kNone releases them.
  // Never waits: 5 when another holder's lock conflicts. Closing the handle
  // releases every lock it holds. A file system that keeps no such locks
  // is no conflict: 0, nothing locked, and LocksRefused says so.
  virtual FileResult LockRange(int handle, std::int64_t position, std::uint32_t count, RangeLock kind) = 0;
  // Why the file system refused the handle a byte-range lock (the system's
  // words: "Operation not supported"); empty while it has refused none.
  // The handle then works as DOS did without its sharing module: unlocked.
  virtual std::string_view LocksRefused(int handle) {
    (void)handle;
    return {};
  }
  // The same for the sharing lock the open takes (flock): the handle's
  // byte-range locks may still work.
  virtual std::string_view SharingRefused(int handle) {
    (void)handle;
    return {};
  }
  // Whether another process may be about to want a lock that the handle's
  // own would keep waiting: one has the file open (for writing, when the
  // handle is open only for reading and so locks it shared). True wherever
  // that cannot be told (a file server's other machines are never seen).
  virtual bool OthersMayWantTheFile(int handle) {
    (void)handle;
    return true;
  }
  // Whether the handle's calls travel to a server, each one a round trip
  // (a network or FUSE file system): there a write made alone costs the
  // server's latency, and a batch of them little more than one.
  virtual bool OnAFileServer(int handle) {
    (void)handle;
    return false;
  }
  // Makes what was written through the handle durable: on the disk itself,
  // not only in the system's cache. A device has nothing to make durable.
  virtual FileResult Sync(int handle) = 0;
  // The file the handle is open on. 1 where the system cannot say.
  virtual FileResult IdentityOf(int handle, FileIdentity& identity) {
    (void)handle;
    identity = {};
    return 1;
  }
  // A character device, FIFO or socket rather than a disk file.
  virtual FileResult IsDevice(int handle, bool& device) = 0;
  // DOS find-first: the first entry matching the name (no wildcards are
  // needed here) that the search attribute admits. 2 or 18 when none.
  virtual FileResult FindFirst(std::string_view name, std::uint8_t search_attributes, FoundFile& found) = 0;
  // Both names are one existing file (a link or another spelling included).
  virtual bool SameFile(std::string_view a, std::string_view b) = 0;
  // The name still leads to the file open under the handle (another
  // program may have put a new file in its place, or removed it).
  virtual bool NameLeadsTo(std::string_view name, int handle) = 0;
  // The current directory's path as the system gives it.
  virtual FileResult CurrentDirectory(std::string& path) = 0;
  // Makes the path, as the system reads it (not a DOS name), the current
  // directory: 3 when it is not there or not a directory, with the
  // system's words.
  virtual FileResult ChangeDirectory(std::string_view path) = 0;
};

}  // namespace kestran::platform
