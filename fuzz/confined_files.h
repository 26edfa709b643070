#pragma once
// A file layer for fuzzing whole runs: names with a directory part are
// refused as a missing path, so whatever names the input makes up (a log,
// a switch file, a directory to work in), the program reaches only files of
// its own directory.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/result_codes.h"

namespace kestran::fuzzing {

class ConfinedFiles : public platform::FileSystem {
 public:
  explicit ConfinedFiles(platform::FileSystem& inner) : inner_(inner) {}

  int Open(std::string_view n, std::uint8_t m, int& h) override {
    return Confined(n) ? inner_.Open(n, m, h) : platform::dos::kPathNotFound;
  }
  int Create(std::string_view n, int& h) override {
    return Confined(n) ? inner_.Create(n, h) : platform::dos::kPathNotFound;
  }
  int CreateNew(std::string_view n, int l, int& h) override {
    return Confined(n) ? inner_.CreateNew(n, l, h) : platform::dos::kPathNotFound;
  }
  int Rename(std::string_view f, std::string_view t) override {
    return Confined(f) && Confined(t) ? inner_.Rename(f, t) : platform::dos::kPathNotFound;
  }
  int Remove(std::string_view n) override { return Confined(n) ? inner_.Remove(n) : platform::dos::kPathNotFound; }
  int ListNames(std::string_view p, std::vector<std::string>& names) override {
    names.clear();
    return Confined(p) ? inner_.ListNames(p, names) : platform::dos::kPathNotFound;
  }
  int Read(int h, void* b, std::uint32_t c, std::uint32_t& d) override { return inner_.Read(h, b, c, d); }
  int ReadAt(int h, void* b, std::uint32_t c, std::int64_t p, std::uint32_t& d) override {
    return inner_.ReadAt(h, b, c, p, d);
  }
  int Write(int h, const void* b, std::uint32_t c, std::uint32_t& d) override { return inner_.Write(h, b, c, d); }
  int WriteAt(int h, const void* b, std::uint32_t c, std::int64_t p, std::uint32_t& d) override {
    return inner_.WriteAt(h, b, c, p, d);
  }
  std::size_t WriteBatch(int h, std::span<platform::BatchWrite> w) override { return inner_.WriteBatch(h, w); }
  int Seek(int h, std::int64_t p) override { return inner_.Seek(h, p); }
  int Tell(int h, std::int64_t& p) override { return inner_.Tell(h, p); }
  int Size(int h, std::int64_t& s) override { return inner_.Size(h, s); }
  int Truncate(int h) override { return inner_.Truncate(h); }
  int Close(int h) override { return inner_.Close(h); }
  int LockRange(int h, std::int64_t p, std::uint32_t c, platform::RangeLock k) override {
    return inner_.LockRange(h, p, c, k);
  }
  std::string_view LocksRefused(int h) override { return inner_.LocksRefused(h); }
  std::string_view SharingRefused(int h) override { return inner_.SharingRefused(h); }
  int Sync(int h) override { return inner_.Sync(h); }
  int IsDevice(int h, bool& d) override { return inner_.IsDevice(h, d); }
  int FindFirst(std::string_view n, std::uint8_t a, platform::FoundFile& f) override {
    return Confined(n) ? inner_.FindFirst(n, a, f) : platform::dos::kPathNotFound;
  }
  bool SameFile(std::string_view a, std::string_view b) override {
    return Confined(a) && Confined(b) && inner_.SameFile(a, b);
  }
  bool NameLeadsTo(std::string_view name, int handle) override {
    return !Confined(name) || inner_.NameLeadsTo(name, handle);
  }
  int CurrentDirectory(std::string& path) override { return inner_.CurrentDirectory(path); }
  // The run stays in its own directory, whatever -C the input names.
  int ChangeDirectory(std::string_view) override { return platform::dos::kPathNotFound; }

 private:
  // A plain name in the current directory, not "." or "..".
  static bool Confined(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
  }

  platform::FileSystem& inner_;
};

}  // namespace kestran::fuzzing
