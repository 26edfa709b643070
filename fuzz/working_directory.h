#pragma once
// A fuzz input's run works in a directory of its own; the fuzzer's own
// (where it reads its seeds and writes what it finds, by the paths it was
// given) is put back after each input, so a relative corpus path still leads
// to the corpus.
#include <filesystem>
#include <system_error>

namespace kestran::fuzzing {

// The directory the fuzzer was started in: taken before anything changes it.
inline const std::filesystem::path& FuzzerDirectory() {
  static const std::filesystem::path directory = std::filesystem::current_path();
  return directory;
}

class WorkingIn {
 public:
  explicit WorkingIn(const std::filesystem::path& directory) { std::filesystem::current_path(directory); }
  ~WorkingIn() {
    std::error_code ignored;
    std::filesystem::current_path(FuzzerDirectory(), ignored);
  }
  WorkingIn(const WorkingIn&) = delete;
  WorkingIn& operator=(const WorkingIn&) = delete;
};

}  // namespace kestran::fuzzing
