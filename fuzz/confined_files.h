/*
 * Wraps another file system and filters by name alone: a call that takes a name tests it with one
 * private predicate and either forwards it unchanged or answers without reaching the wrapped
 * layer. Calls that take only a handle go straight through, since a handle opened through this
 * layer has already had its name tested. The wrapper keeps no state but the reference to the inner
 * layer, so handles, positions and locks are all the inner layer's. Confinement also rests on the
 * current directory staying put, which is why changing it is refused outright.
 */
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
  // Borrows the inner layer without owning it, so that layer must outlive this object.
  explicit ConfinedFiles(platform::FileSystem& inner) : inner_(inner) {}

  // On refusal the inner layer is not called and h keeps whatever value the caller gave it, so
  // only the result tells that no file was opened.
  platform::FileResult Open(std::string_view n, std::uint8_t m, int& h) override {
    return Confined(n) ? inner_.Open(n, m, h) : platform::dos::kPathNotFound;
  }
  platform::FileResult Create(std::string_view n, int& h) override {
    return Confined(n) ? inner_.Create(n, h) : platform::dos::kPathNotFound;
  }
  platform::FileResult CreateNew(std::string_view n, int l, int& h) override {
    return Confined(n) ? inner_.CreateNew(n, l, h) : platform::dos::kPathNotFound;
  }
  // Both names must pass; one good name is not enough, or a file could be moved out of the
  // directory or into it.
  platform::FileResult Rename(std::string_view f, std::string_view t) override {
    return Confined(f) && Confined(t) ? inner_.Rename(f, t) : platform::dos::kPathNotFound;
  }
  platform::FileResult Remove(std::string_view n) override { return Confined(n) ? inner_.Remove(n) : platform::dos::kPathNotFound; }
  platform::FileResult ListNames(std::string_view p, std::vector<std::string>& names) override {
    // Cleared before the test, so a refused pattern leaves an empty list and not names from an
    // earlier call.
    names.clear();
    return Confined(p) ? inner_.ListNames(p, names) : platform::dos::kPathNotFound;
  }
  platform::FileResult Read(int h, void* b, std::uint32_t c) override { return inner_.Read(h, b, c); }
  platform::FileResult ReadAt(int h, void* b, std::uint32_t c, std::int64_t p) override {
    return inner_.ReadAt(h, b, c, p);
  }
  platform::FileResult Write(int h, const void* b, std::uint32_t c) override { return inner_.Write(h, b, c); }
  platform::FileResult WriteAt(int h, const void* b, std::uint32_t c, std::int64_t p) override {
    return inner_.WriteAt(h, b, c, p);
  }
  std::size_t WriteBatch(int h, std::span<platform::BatchWrite> w) override { return inner_.WriteBatch(h, w); }
  platform::FileResult Seek(int h, std::int64_t p) override { return inner_.Seek(h, p); }
  platform::FileResult Tell(int h, std::int64_t& p) override { return inner_.Tell(h, p); }
  platform::FileResult Size(int h, std::int64_t& s) override { return inner_.Size(h, s); }
  platform::FileResult Truncate(int h) override { return inner_.Truncate(h); }
  platform::FileResult Close(int h) override { return inner_.Close(h); }
  platform::FileResult LockRange(int h, std::int64_t p, std::uint32_t c, platform::RangeLock k) override {
    return inner_.LockRange(h, p, c, k);
  }
  std::string_view LocksRefused(int h) override { return inner_.LocksRefused(h); }
  std::string_view SharingRefused(int h) override { return inner_.SharingRefused(h); }
  platform::FileResult Sync(int h) override { return inner_.Sync(h); }
  platform::FileResult IsDevice(int h, bool& d) override { return inner_.IsDevice(h, d); }
  platform::FileResult FindFirst(std::string_view n, std::uint8_t a, platform::FoundFile& f) override {
    return Confined(n) ? inner_.FindFirst(n, a, f) : platform::dos::kPathNotFound;
  }
  // A refused name is the same file as nothing, even when both names are equal: "a/b" against
  // "a/b" gives false.
  bool SameFile(std::string_view a, std::string_view b) override {
    return Confined(a) && Confined(b) && inner_.SameFile(a, b);
  }
  // The opposite default to SameFile: a refused name answers true, without the handle being looked
  // at.
  bool NameLeadsTo(std::string_view name, int handle) override {
    return !Confined(name) || inner_.NameLeadsTo(name, handle);
  }
  platform::FileResult CurrentDirectory(std::string& path) override { return inner_.CurrentDirectory(path); }
  // The run stays in its own directory, whatever -C the input names.
  platform::FileResult ChangeDirectory(std::string_view) override { return platform::dos::kPathNotFound; }

 private:
  // A plain name in the current directory, not "." or "..".
  static bool Confined(std::string_view name) {
    // Judges the text only and looks nothing up, so a name need not exist to pass: "SW.TXT"
    // passes, while "logs/a", "..\a" and the empty name fail. Both slashes count as separators on
    // every platform. "." and ".." hold no slash, so they need their own tests.
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
  }

  platform::FileSystem& inner_;
};

}  // namespace kestran::fuzzing
