#pragma once
// A file layer over another that fails chosen transfers: the N-th read or
// write (counted from 1 over the whole life of the object) returns a code,
// with the system's reason a real failure would note ("" notes none). Each
// write of a batch counts as a write, so a fault can hit one write of a
// batch (or every one from the n-th on) while the others go through the
// file system beneath as a batch. A test may also act just before each
// write, e.g. to look at the screen between two changes.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kestran::fakes {

class FaultyFileSystem : public platform::FileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& inner) : inner_(inner) {}

  // The n-th read (or write) fails with the code, without a transfer.
  void FailRead(int n, int code, std::string reason = "") { read_failures_[n] = {code, 0, std::move(reason)}; }
  void FailWrite(int n, int code, std::string reason = "") { write_failures_[n] = {code, 0, std::move(reason)}; }
  // The n-th write puts only its first `through` bytes (all of them when
  // there are fewer) into the file, and then fails with the code, saying
  // how many went.
  void FailWriteAfter(int n, std::uint32_t through, int code, std::string reason = "") {
    write_failures_[n] = {code, through, std::move(reason)};
  }
  // Every read (or write) from the n-th on fails with the code.
  void FailReadsFrom(int n, int code) { reads_fail_from_ = n; reads_fail_code_ = code; }
  void FailWritesFrom(int n, int code) { writes_fail_from_ = n; writes_fail_code_ = code; }
  // The file system keeps no locks: every lock is granted without being
  // taken, and LocksRefused gives the reason.
  void RefuseLocks(std::string reason) { locks_refused_ = std::move(reason); }
  // Opens fail with the code (0: pass through).
  void FailOpens(int code) { open_code_ = code; }
  // Called with the write's number before each write, failing or not.
  std::function<void(int)> before_write;
  // Called with the read's number before each read, failing or not.
  std::function<void(int)> before_read;
  // Called with the name asked for before each open of an existing file.
  std::function<void(std::string_view)> before_open;
  // Every sync fails with the code (0: pass through).
  void FailSyncs(int code, std::string reason = "") {
    sync_code_ = code;
    sync_reason_ = std::move(reason);
  }
  // Every creation of a new file (or every rename) fails with the code.
  void FailCreateNew(int code) { create_new_code_ = code; }
  void FailRenames(int code) { rename_code_ = code; }
  // Every removal fails with the code, the file left as it is.
  void FailRemoves(int code) { remove_code_ = code; }

  // Files whose name as opened ends in this text (letters in any case) are
  // passed straight to the layer below: none of their calls is counted,
  // failed or recorded. Empty: none.
  std::string set_aside;

  // The names removed, in order.
  std::vector<std::string> removed;

  // The names, as opened, of the files synced, in order.
  std::vector<std::string> synced;
  // Called before each sync with the name the file was opened by.
  std::function<void(const std::string&)> before_sync;

  int reads = 0;
  int writes = 0;
  // The number of writes of each batch, in order.
  std::vector<std::size_t> batches;
  int opens = 0;
  int seeks = 0;
  int sizes = 0;
  // Lock requests by kind, releases (kNone) included.
  std::map<platform::RangeLock, int> locks;

  platform::FileResult Open(std::string_view name, std::uint8_t open_mode, int& handle) override;
  platform::FileResult Create(std::string_view name, int& handle) override;
  platform::FileResult CreateNew(std::string_view name, int like, int& handle) override;
  platform::FileResult Rename(std::string_view from, std::string_view to) override;
  platform::FileResult Remove(std::string_view name) override;
  platform::FileResult ListNames(std::string_view prefix, std::vector<std::string>& names) override {
    return inner_.ListNames(prefix, names);
  }
  platform::FileResult Read(int handle, void* buffer, std::uint32_t count) override;
  platform::FileResult Write(int handle, const void* buffer, std::uint32_t count) override;
  // Counted and failed as a write.
  platform::FileResult WriteAt(int handle, const void* buffer, std::uint32_t count, std::int64_t position) override;
  // Counted and failed write by write; the writes between two failing ones
  // go on as one batch.
  std::size_t WriteBatch(int handle, std::span<platform::BatchWrite> writes) override;
  platform::FileResult Seek(int handle, std::int64_t position) override;
  platform::FileResult Tell(int handle, std::int64_t& position) override { return inner_.Tell(handle, position); }
  platform::FileResult Size(int handle, std::int64_t& size) override {
    if (!Aside(handle)) ++sizes;
    return inner_.Size(handle, size);
  }
  platform::FileResult Truncate(int handle) override { return inner_.Truncate(handle); }
  platform::FileResult Close(int handle) override;
  platform::FileResult LockRange(int handle, std::int64_t position, std::uint32_t count, platform::RangeLock kind) override;
  std::string_view SharingRefused(int handle) override { return inner_.SharingRefused(handle); }
  std::string_view LocksRefused(int handle) override {
    return locks_refused_.empty() ? inner_.LocksRefused(handle) : std::string_view(locks_refused_);
  }
  bool OthersMayWantTheFile(int handle) override { return inner_.OthersMayWantTheFile(handle); }
  // The files below as a file server's, when a test says so.
  bool on_a_file_server = false;
  bool OnAFileServer(int handle) override { return on_a_file_server || inner_.OnAFileServer(handle); }
  platform::FileResult Sync(int handle) override;
  platform::FileResult IsDevice(int handle, bool& device) override { return inner_.IsDevice(handle, device); }
  platform::FileResult IdentityOf(int handle, platform::FileIdentity& identity) override { return inner_.IdentityOf(handle, identity); }
  platform::FileResult FindFirst(std::string_view name, std::uint8_t attributes, platform::FoundFile& found) override {
    return inner_.FindFirst(name, attributes, found);
  }
  bool SameFile(std::string_view a, std::string_view b) override { return inner_.SameFile(a, b); }
  bool NameLeadsTo(std::string_view name, int handle) override { return inner_.NameLeadsTo(name, handle); }
  platform::FileResult CurrentDirectory(std::string& path) override { return inner_.CurrentDirectory(path); }
  platform::FileResult ChangeDirectory(std::string_view path) override { return inner_.ChangeDirectory(path); }

 private:
  struct Failure {
    int code = 0;
    std::uint32_t through = 0;  // bytes that go into the file first
    std::string reason;
  };
  bool AsideName(std::string_view name) const;
  bool Aside(int handle) const {
    auto it = names_.find(handle);
    return it != names_.end() && AsideName(it->second);
  }
  // The failure of transfer n, if it fails.
  const Failure* FailureFor(const std::map<int, Failure>& failures, int n, int from, int from_code);
  // A write of a batch that the failure hits.
  void FailInBatch(int handle, platform::BatchWrite& write, const Failure& failure);

  platform::FileSystem& inner_;
  std::map<int, Failure> read_failures_, write_failures_;
  Failure from_failure_;
  std::string locks_refused_;
  std::string sync_reason_;
  int reads_fail_from_ = 0, reads_fail_code_ = 0;
  int writes_fail_from_ = 0, writes_fail_code_ = 0;
  int open_code_ = 0;
  int sync_code_ = 0;
  int create_new_code_ = 0;
  int rename_code_ = 0;
  int remove_code_ = 0;
  std::map<int, std::string> names_;  // of the open handles
};

}  // namespace kestran::fakes
