// The tests' temporary folders: one that a killed test process left behind
// is removed by the next test process; one of a process still running stays.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/temp_folders.h"

namespace kestran::e2e {
namespace {

TEST(TempFolders, OnesOfEndedTestsAreRemovedAndOthersStay) {
  // A test process killed before it could clean up: its number is free now.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const std::filesystem::path ended = temp / ("kestran-sweep-" + std::to_string(child) + "-AbC123");
  const std::filesystem::path running = temp / ("kestran-sweep-" + std::to_string(getpid()) + "-AbC123");
  const std::filesystem::path other = temp / "kestran-sweep-AbC123";
  for (const auto& folder : {ended, running, other}) {
    std::filesystem::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "OVUSERS.DAT") << "x";
    std::filesystem::permissions(folder / "inner", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  fakes::RemoveFoldersOfEndedTests("kestran-sweep");
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(running / "inner" / "OVUSERS.DAT"));
  EXPECT_TRUE(std::filesystem::exists(other / "inner" / "OVUSERS.DAT"));
  fakes::RemoveTempFolder(running);
  fakes::RemoveTempFolder(other);
}

}  // namespace
}  // namespace kestran::e2e
