// The scan beside another program on the user file: whatever way the run
// ends, no lock of the program's remains on the file, and the change log
// names exactly the changes that reached it.
#include <fcntl.h>

#include <memory>
#include <string>

#include "dosrt/termination.h"
#include "driver_fixture.h"
#include "fakes/other_process_locks.h"

namespace kestran::testing_driver {
namespace {

constexpr int kUsers = 300;  // two buffer loads: 208 and 92 records
constexpr short kNoLock = -1;

struct EndCase {
  const char* name;
  short lock_type;  // another program's lock on record 250 all along; kNoLock: none
  int failed_read;  // the n-th read fails with 100; 0: none
  int failed_write;
  int stop_before_write;  // a termination request just before the n-th write
  int exit_code;
  int changes;  // records that carry the new level afterwards; the log names exactly these
};

class EveryEnd : public DriverTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EveryEnd, LeavesNoLockAndALogOfTheChangesMade) {
  const EndCase& c = GetParam();
  WriteUsers(std::vector<User>(kUsers, User{"X", 10}));
  const std::string path = sys.dir.path() + "/OVUSERS.DAT";
  std::unique_ptr<fakes::LockingProcess> other;
  if (c.lock_type != kNoLock) {
    other = std::make_unique<fakes::LockingProcess>(path, c.lock_type, 250 * 315, 315);
    ASSERT_TRUE(other->locked());
  }
  if (c.failed_read != 0) sys.files.FailRead(c.failed_read, 100);
  if (c.failed_write != 0) sys.files.FailWrite(c.failed_write, 101);
  if (c.stop_before_write != 0) {
    sys.files.before_write = [&](int n) {
      if (n == c.stop_before_write) dosrt::RequestTermination(15);
    };
  }

  EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), c.exit_code);
  dosrt::ClearTermination();
  if (other) other->Release();

  EXPECT_TRUE(fakes::NoLockOnFile(path));
  const std::string after = Users();
  int changed = 0;
  for (int k = 0; k < kUsers; ++k) changed += LevelAt(after, k) == 20 ? 1 : 0;
  EXPECT_EQ(changed, c.changes);
  const std::string log = Log();
  int lines = 0;
  for (std::size_t at = 0; (at = log.find("X was upgraded from 10 to 20.\r\n", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, c.changes);
  EXPECT_EQ(sys.dir.Exists("MORVETIX.ERR"), c.exit_code == 5);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EveryEnd,
    ::testing::Values(EndCase{"Completed", kNoLock, 0, 0, 0, 0, kUsers},
                      EndCase{"ReadError", kNoLock, 2, 0, 0, 1, 208},
                      EndCase{"WriteError", kNoLock, 0, 5, 0, 1, 4},
                      EndCase{"TerminationRequest", kNoLock, 0, 0, 3, 128 + 15, 3},
                      EndCase{"LoadLockedPastTheTimeOut", F_WRLCK, 0, 0, 0, 5, 208},
                      EndCase{"WriteBackLockedPastTheTimeOut", F_RDLCK, 0, 0, 0, 5, 250}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::testing_driver
