// A refusal that waiting cannot change ends the run at once: a user file
// that cannot be opened for writing because of what it is (no write bit, the
// DOS read-only attribute), run as its owner, is refused within a second,
// with no wait told of. A lock held by another program is still waited for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <functional>
#include <string>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

struct ReadOnly {
  const char* name;
  std::function<bool(const WorkDir&)> make;
  const char* reason;
};

TEST(FinalRefusals, AReadOnlyUserFileEndsTheRunWithinASecond) {
  const ReadOnly cases[] = {
      {"mode 0444", [](const WorkDir& d) { return chmod(d.PathOf("OVUSERS.DAT").c_str(), 0444) == 0; },
       "read-only (mode 0444)"},
      {"DOS attribute",
       [](const WorkDir& d) {
         return setxattr(d.PathOf("OVUSERS.DAT").c_str(), "user.DOSATTRIB", "0x21", 4, 0) == 0;
       },
       "read-only (DOS attribute)"},
  };
  for (const ReadOnly& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const std::string users = PlainUserFile({{"ALPHA", 10}, {"BETA", 20}});
    dir.Write("OVUSERS.DAT", users);
    if (!c.make(dir)) {
      ADD_FAILURE() << "cannot make the file read-only: " << std::strerror(errno);
      continue;
    }
    RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/L"});
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.OutHas("An error occurred reading OVUSERS.DAT!")) << r.out;
    EXPECT_EQ(r.err, "kestran: OVUSERS.DAT: cannot open for writing: " + std::string(c.reason) + "\n");
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == users);
  }
}

}  // namespace
}  // namespace kestran::e2e
