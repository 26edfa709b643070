#include "fakes/faulty_file_system.h"

namespace kestran::fakes {

namespace {
int FailureFor(const std::map<int, int>& failures, int count, int from, int from_code) {
  if (auto it = failures.find(count); it != failures.end()) return it->second;
  if (from != 0 && count >= from) return from_code;
  return 0;
}
}  // namespace

int FaultyFileSystem::Open(std::string_view name, std::uint8_t open_mode, int& handle) {
  ++opens;
  if (before_open) before_open(name);
  if (open_code_ != 0) return open_code_;
  int code = inner_.Open(name, open_mode, handle);
  if (code == 0) names_[handle] = std::string(name);
  return code;
}

int FaultyFileSystem::Create(std::string_view name, int& handle) {
  ++opens;
  if (open_code_ != 0) return open_code_;
  int code = inner_.Create(name, handle);
  if (code == 0) names_[handle] = std::string(name);
  return code;
}

int FaultyFileSystem::CreateNew(std::string_view name, int like, int& handle) {
  ++opens;
  if (create_new_code_ != 0) return create_new_code_;
  int code = inner_.CreateNew(name, like, handle);
  if (code == 0) names_[handle] = std::string(name);
  return code;
}

int FaultyFileSystem::Rename(std::string_view from, std::string_view to) {
  if (rename_code_ != 0) return rename_code_;
  return inner_.Rename(from, to);
}

int FaultyFileSystem::Remove(std::string_view name) {
  removed.emplace_back(name);
  return inner_.Remove(name);
}

int FaultyFileSystem::Close(int handle) {
  names_.erase(handle);
  return inner_.Close(handle);
}

int FaultyFileSystem::Sync(int handle) {
  const std::string name = names_.count(handle) != 0 ? names_[handle] : std::string();
  if (before_sync) before_sync(name);
  synced.push_back(name);
  if (sync_code_ != 0) return sync_code_;
  return inner_.Sync(handle);
}

int FaultyFileSystem::Read(int handle, void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const int n = ++reads;
  if (before_read) before_read(n);
  if (int code = FailureFor(read_failures_, n, reads_fail_from_, reads_fail_code_)) return code;
  return inner_.Read(handle, buffer, count, done);
}

int FaultyFileSystem::Write(int handle, const void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const int n = ++writes;
  if (before_write) before_write(n);
  if (int code = FailureFor(write_failures_, n, writes_fail_from_, writes_fail_code_)) return code;
  return inner_.Write(handle, buffer, count, done);
}

int FaultyFileSystem::WriteAt(int handle, const void* buffer, std::uint32_t count, std::int64_t position,
                              std::uint32_t& done) {
  done = 0;
  const int n = ++writes;
  if (before_write) before_write(n);
  if (int code = FailureFor(write_failures_, n, writes_fail_from_, writes_fail_code_)) return code;
  return inner_.WriteAt(handle, buffer, count, position, done);
}

int FaultyFileSystem::LockRange(int handle, std::int64_t position, std::uint32_t count,
                                platform::RangeLock kind) {
  ++locks[kind];
  return inner_.LockRange(handle, position, count, kind);
}

int FaultyFileSystem::Seek(int handle, std::int64_t position) {
  ++seeks;
  return inner_.Seek(handle, position);
}

}  // namespace kestran::fakes
