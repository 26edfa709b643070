// A run started with its standard handles closed (a careless cron line, a
// daemon's child): the user file must never take the place of standard
// output and receive the final screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

// Runs kestran in `dir` with standard input, output and error closed; the
// exit code, or -1 when it did not end normally.
int RunWithClosedHandles(const std::string& dir, std::vector<std::string> arguments) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    close(0);
    close(1);
    close(2);
    std::vector<char*> argv{const_cast<char*>(KESTRAN_BINARY)};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KESTRAN_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ClosedHandles, TheUserFileNeverTakesTheScreensPlace) {
  WorkDir dir;
  const std::string users = PlainUserFile({{"ANN", 10}, {"BOB", 20}, {"CY", 10}});
  dir.Write("OVUSERS.DAT", users);
  EXPECT_EQ(RunWithClosedHandles(dir.path(), {"/S=10", "/N=30", "/L"}), 0);
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), Changed(users, 10, 30));
  const std::string log = dir.Read("KESTRAN.LOG");
  EXPECT_NE(log.find("2 users were upgraded from Level 10 to 30 Security!"), std::string::npos);
  EXPECT_EQ(log.find("\xE2\x95"), std::string::npos);  // no screen text in the log either
}

// The final screen goes out while the user file is still open: a record
// held by another program past the time-out ends the run as a fatal error.
TEST(ClosedHandles, AFatalEndWithTheUserFileOpenLeavesItWhole) {
  WorkDir dir;
  const std::string users = PlainUserFile({{"ANN", 10}, {"BOB", 20}, {"CY", 10}});
  dir.Write("OVUSERS.DAT", users);
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), 0, kRecord);
  ASSERT_TRUE(lock.held());
  EXPECT_EQ(RunWithClosedHandles(dir.path(), {"/S=10", "/N=30", "/L"}), 5);
  lock.Release();
  EXPECT_EQ(dir.Read("OVUSERS.DAT"), users);
  EXPECT_TRUE(dir.Exists("MORVETIX.ERR"));
}

}  // namespace
}  // namespace kestran::e2e
