#pragma once
// The tests' folders under the system's temporary one: each named for the
// process that made it (kestran-test-1234-XXXXXX), so that a folder a killed
// test could not remove is found and removed by the next test process.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestran::fakes {

// Removes a folder and everything in it, read-only modes the tests set
// included.
inline void RemoveTempFolder(const std::filesystem::path& path) {
  std::error_code ignored;
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

// The folders of `prefix` whose process has ended, once per prefix and process.
inline void RemoveFoldersOfEndedTests(const std::string& prefix) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix + "-", 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size() + 1, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) RemoveTempFolder(entry.path());
  }
}

// A new folder "prefix-PID-XXXXXX"; empty when none can be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  static const bool swept = [&] {
    RemoveFoldersOfEndedTests(prefix);
    return true;
  }();
  (void)swept;
  std::string pattern =
      (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

}  // namespace kestran::fakes
