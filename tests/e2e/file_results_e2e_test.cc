// Whole runs on files whose attributes or places decide the result: the DOS
// attributes a file server keeps, a read-only file system, a log named by a
// dangling link. The user file is compared byte for byte every time.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 20;  // seconds a run may take

const std::vector<PlainUser> kUsers = {{"ADA", 10}, {"BOB", 3}, {"CY", 10}};

// The binary block a file server writes after the text and its NUL.
std::string BinaryBlock(std::size_t size) {
  std::string block;
  for (std::size_t i = 0; i < size; ++i) block += static_cast<char>((i * 37 + 5) & 0xFF);
  return block;
}

struct AttribCase {
  const char* name;
  std::string value;  // user.DOSATTRIB as stored
  int exit_code;
  const char* row6;   // what the screen's row 6 says
  bool changed;       // whether the matching users were changed
};

void PrintTo(const AttribCase& c, std::ostream* os) { *os << c.name; }

class DosAttrib : public ::testing::TestWithParam<AttribCase> {};

TEST_P(DosAttrib, DecidesWhetherTheUserFileIsFoundAndWritten) {
  const AttribCase& c = GetParam();
  WorkDir dir;
  const std::string before = PlainUserFile(kUsers);
  dir.Write("OVUSERS.DAT", before);
  if (setxattr(dir.PathOf("OVUSERS.DAT").c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0) != 0) {
    GTEST_SKIP() << "the file system refuses user extended attributes";
  }
  RunResult r = KestranProcess(dir.path(), {"/S=10", "/N=20", "/Q"}, BareStart()).Wait(kLimit);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  EXPECT_EQ(r.Row(6).substr(0, std::string(c.row6).size()), c.row6) << r.out;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == (c.changed ? Changed(before, 10, 20) : before));
}


INSTANTIATE_TEST_SUITE_P(
    Values, DosAttrib,
    ::testing::Values(
        AttribCase{"HiddenTextAlone", "0x22", 1, "Unable to find OVUSERS.DAT!", false},
        AttribCase{"HiddenTextAndNul", std::string("0x22\0", 5), 1, "Unable to find OVUSERS.DAT!", false},
        AttribCase{"HiddenWithBinaryBlock", std::string("0x22\0\0", 6) + BinaryBlock(56), 1,
                   "Unable to find OVUSERS.DAT!", false},
        AttribCase{"SystemWithLongBinaryBlock", std::string("0x24\0", 5) + BinaryBlock(300), 1,
                   "Unable to find OVUSERS.DAT!", false},
        AttribCase{"ReadOnlyWithBinaryBlock", std::string("0x21\0\0", 6) + BinaryBlock(56), 1,
                   "An error occurred reading OVUSERS.DAT!", false},
        AttribCase{"ArchiveWithBinaryBlock", std::string("0x20\0\0", 6) + BinaryBlock(56), 0,
                   "         ╒", true},
        AttribCase{"NoHexTextAtAll", std::string("attr\0", 5) + BinaryBlock(56), 0, "         ╒", true}),
    [](const ::testing::TestParamInfo<AttribCase>& info) { return info.param.name; });

// A read-only file system: waiting cannot clear it, so it is refused at once
// with its own code.
class ReadOnlyFileSystem : public ::testing::Test {
 protected:
  // kestran in `dir`, which a private mount makes read-only for that run alone.
  RunResult RunReadOnly(const std::vector<std::string>& arguments) {
    std::vector<std::string> script = {
        "-m", "--propagation", "private", "sh", "-c",
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 97; cd \"$1\" && shift && "
        "exec \"$@\"",
        "sh", dir.path(), KESTRAN_BINARY};
    script.insert(script.end(), arguments.begin(), arguments.end());
    return Process("/usr/bin/unshare", script, dir.path(), BareStart()).Wait(kLimit);
  }
  WorkDir dir;
};

TEST_F(ReadOnlyFileSystem, IsWriteProtectedAndNotRetried) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  RunResult probe = Process("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}, dir.path(), BareStart())
                        .Wait(kLimit);
  if (probe.exit_code != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  const std::string before = PlainUserFile(kUsers);
  dir.Write("OVUSERS.DAT", before);
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* shown;
  };
  const Case cases[] = {
      {{"/S=10", "/N=20", "/Q"}, 1, "An error occurred reading OVUSERS.DAT!"},
      {{"/S=10", "/N=20", "/L"}, 19, "(19) Write protected disk"},
  };
  for (const Case& c : cases) {
    RunResult r = RunReadOnly(c.arguments);
    if (r.exit_code == 97) GTEST_SKIP() << "no private read-only mount here: " << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(r.OutHas(c.shown)) << r.out;
    // Not retried for the five seconds a sharing conflict gets.
    EXPECT_LT(r.seconds, 4.0);
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
    EXPECT_FALSE(dir.Exists("KESTRAN.LOG"));
  }
}

// A log named by a link whose target is missing: created where the link
// points when its directory is there, else a fault of the path.
TEST(DanglingLogLink, IsCreatedThroughOrReportedAsAPathFault) {
  WorkDir dir;
  const std::string before = PlainUserFile(kUsers);
  dir.Write("OVUSERS.DAT", before);
  std::filesystem::create_directory(dir.PathOf("logs"));
  ASSERT_EQ(symlink("logs/run.log", dir.PathOf("GOOD.LOG").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/run.log", dir.PathOf("BAD.LOG").c_str()), 0);

  RunResult bad = RunKestran(dir.path(), {"/S=10", "/N=20", "/LOG=BAD.LOG"});
  EXPECT_EQ(bad.exit_code, 3) << bad.out;
  EXPECT_TRUE(bad.OutHas("Whoops!  An error occurred opening BAD.LOG!")) << bad.out;
  EXPECT_TRUE(bad.OutHas("(3) Path not found")) << bad.out;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
  EXPECT_FALSE(dir.Exists("nowhere"));

  RunResult good = RunKestran(dir.path(), {"/S=10", "/N=20", "/LOG=GOOD.LOG"});
  EXPECT_EQ(good.exit_code, 0) << good.out;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
  EXPECT_NE(dir.Read("logs/run.log").find("CY was upgraded from 10 to 20.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kestran::e2e
