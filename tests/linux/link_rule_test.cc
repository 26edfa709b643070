#include "linux/link_rule.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "dosrt/failure_note.h"
#include "fakes/test_services.h"
#include "gtest/gtest.h"
#include "linux/posix_file_system.h"

namespace kestran::linux {
namespace {

// Falls back to 65534 where the user database has no such name; the links only need an owner other
// than root.
uid_t Nobody() {
  const passwd* entry = getpwnam("nobody");
  return entry == nullptr ? 65534 : entry->pw_uid;
}

// Inode numbers are unique only within one file system, so the device is compared too. A
// descriptor of -1 from a failed open makes fstat fail and the answer false.
bool SameInode(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory of root's that all may write to, holding links of root's and
// of nobody's, and a board directory of nobody's with files of both.
class LinkRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root, to give links to another user";
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.Write("file", "bytes");
    ASSERT_EQ(mkdir("sub", 0777), 0);
    Link("file", "others", Nobody());
    Link("file", "own", 0);
    Link("others", "own_to_others", 0);
    Link("sub", "others_dir", Nobody());
    Link("sub", "own_dir", 0);
    Link("loop", "loop", 0);
    Link(dir.path() + "/file", "absolute", 0);
    Link("..", "sub/up", 0);
    // The board user's own: a directory, a file in it, links to them.
    ASSERT_EQ(mkdir("board", 0755), 0);
    dir.Write("board/theirs", "bytes");
    ASSERT_EQ(chown("board", Nobody(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chown("board/theirs", Nobody(), static_cast<gid_t>(-1)), 0);
    Link("theirs", "board/to_theirs", Nobody());
    Link(dir.path() + "/board/theirs", "board/to_theirs_absolute", Nobody());
    Link("to_theirs", "board/to_their_link", Nobody());
    Link("../file", "board/to_roots", Nobody());
    Link("theirs", "board/roots_link", 0);
    Link("roots_link", "board/to_roots_link", Nobody());
    Link(".", "board/here", Nobody());
    Link("..", "board/up", Nobody());
    Link("new", "board/to_nothing", Nobody());
    Link("../sub/new", "board/to_nothing_of_roots", Nobody());
    // A file of root's that the board user linked in under a second name,
    // and one of root's own in root's directory.
    dir.Write("victim", "bytes");
    ASSERT_EQ(link("victim", "board/hard"), 0);
    ASSERT_EQ(link("victim", "hard"), 0);
    ASSERT_EQ(mkdir("closed", 0755), 0);
    ASSERT_EQ(link("victim", "closed/hard"), 0);
  }

  static void Link(const std::string& target, const std::string& name, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
    // lchown changes the link itself, where chown would change its target. A group of -1 leaves
    // the group as it is.
    ASSERT_EQ(lchown(name.c_str(), owner, static_cast<gid_t>(-1)), 0) << name;
  }

  fakes::TempDir dir;
};

TEST_F(LinkRuleTest, FollowsAnothersLinkOnlyToWhatIsTheirs) {
  struct Case {
    const char* path;
    int flags;
    const char* opens;  // the file opened or created; null when refused or failed
    int error = 0;
    uid_t link_owner = 0, owner = 0;  // of a refusal
    const char* what = "file";
    bool hard = false;
  };
  const uid_t nobody = Nobody();
  const Case cases[] = {
      {"file", O_WRONLY, "file"},
      {"own", O_RDWR, "file"},
      {"absolute", O_WRONLY, "file"},
      {"sub/up/own", O_WRONLY, "file"},
      {"own_dir/../file", O_WRONLY, "file"},
      {"own_dir/new", O_WRONLY | O_CREAT, "sub/new"},
      {"board/to_theirs", O_WRONLY, "board/theirs"},
      // Through a directory of root's that all may write to: another could swap what it holds.
      {"board/to_theirs_absolute", O_WRONLY, nullptr, EACCES, nobody, 0, "directory"},
      {"board/to_their_link", O_WRONLY, "board/theirs"},
      {"board/here/theirs", O_WRONLY, "board/theirs"},
      {"board/here/made", O_WRONLY | O_CREAT, "board/made"},
      {"board/to_nothing", O_WRONLY | O_CREAT, "board/new"},
      {"hard", O_WRONLY, nullptr, EACCES, 0, 0, "shared", true},  // root's, in a directory all may write
      {"others", O_WRONLY, nullptr, EACCES, nobody, 0},
      {"own_to_others", O_WRONLY, nullptr, EACCES, nobody, 0},  // a trusted link to an untrusted one
      {"others_dir/refused", O_WRONLY | O_CREAT, nullptr, EACCES, nobody, 0, "directory"},
      {"sub/up/others", O_WRONLY, nullptr, EACCES, nobody, 0},
      {"board/to_roots", O_WRONLY, nullptr, EACCES, nobody, 0, "directory"},  // its ".." first
      {"board/to_roots_link", O_WRONLY, nullptr, EACCES, nobody, 0, "link"},
      {"board/up/file", O_WRONLY, nullptr, EACCES, nobody, 0, "directory"},
      {"board/to_nothing_of_roots", O_WRONLY | O_CREAT, nullptr, EACCES, nobody, 0, "directory"},
      {"board/hard", O_WRONLY, nullptr, EACCES, nobody, 0, "file", true},
      {"closed/hard", O_WRONLY, "victim"},  // in its owner's directory that no one else may write
      {"loop", O_WRONLY, nullptr, ELOOP},
      {"missing/file", O_WRONLY, nullptr, ENOENT},
      {"file/inner", O_WRONLY, nullptr, ENOTDIR},
      {"sub/", O_WRONLY, nullptr, EISDIR},
      {"", O_WRONLY, nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    std::optional<RefusedLink> refused;
    errno = 0;
    int fd = OpenFollowingAllowedLinks(c.path, c.flags, 0600, refused);
    if (c.opens != nullptr) {
      EXPECT_GE(fd, 0) << c.path << ": " << std::strerror(errno);
      EXPECT_TRUE(SameInode(fd, c.opens)) << c.path;
      EXPECT_FALSE(refused) << c.path;
      close(fd);
      continue;
    }
    EXPECT_EQ(fd, -1) << c.path;
    EXPECT_EQ(errno, c.error) << c.path << ": " << std::strerror(errno);
    EXPECT_EQ(refused.has_value(), c.error == EACCES) << c.path;
    if (refused) {
      EXPECT_EQ(refused->link_owner, c.link_owner) << c.path;
      EXPECT_EQ(refused->owner, c.owner) << c.path;
      EXPECT_STREQ(refused->what, c.what) << c.path;
      EXPECT_EQ(refused->hard, c.hard) << c.path;
    }
  }
  EXPECT_FALSE(dir.Exists("sub/refused"));
  EXPECT_EQ(dir.Read("file"), "bytes");
}

// The backup's temporary file is made in the holding directory by name:
// only the way there is checked, the name itself is not looked at.
TEST_F(LinkRuleTest, HoldingDirectoryIsReachedUnderTheRule) {
  std::string last;
  std::optional<RefusedLink> refused;
  int held = OpenHoldingDirectory("own_dir/OVUSERS.BAK", last, refused);
  ASSERT_GE(held, 0) << std::strerror(errno);
  EXPECT_EQ(last, "OVUSERS.BAK");
  EXPECT_TRUE(SameInode(held, "sub"));
  int fd = openat(held, "OVUSERS.TMP", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  close(fd);
  EXPECT_EQ(renameat(held, "OVUSERS.TMP", held, last.c_str()), 0) << std::strerror(errno);
  EXPECT_TRUE(dir.Exists("sub/OVUSERS.BAK"));
  close(held);

  held = OpenHoldingDirectory("others", last, refused);
  EXPECT_GE(held, 0);
  EXPECT_EQ(last, "others");
  close(held);

  EXPECT_EQ(OpenHoldingDirectory("board/up/OVUSERS.BAK", last, refused), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(refused.has_value());
  refused.reset();
  EXPECT_EQ(OpenHoldingDirectory("sub/", last, refused), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(refused);
}

// Writes are refused as access denied, in words that say it all; reads
// follow the link as before.
TEST_F(LinkRuleTest, FileServicesRefuseOnlyWritesThroughAnUntrustedLink) {
  PosixFileSystem fs;
  int handle = -1;
  ASSERT_EQ(fs.Open("OTHERS", 0, handle), 0);
  fs.Close(handle);
  for (std::uint8_t mode : {1, 2}) {
    const platform::FileResult refused = fs.Open("OTHERS", mode, handle);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(refused.reason(), "not followed: a link of nobody's to a file of root's");
    EXPECT_TRUE(refused.says_all());
    EXPECT_TRUE(refused.final());
  }
  const platform::FileResult refused = fs.Create("OTHERS_DIR\\NEW.LOG", handle);
  EXPECT_EQ(refused, 5);
  EXPECT_TRUE(refused.says_all());
  EXPECT_FALSE(dir.Exists("sub/NEW.LOG"));
  ASSERT_EQ(fs.Create("OWN_DIR\\NEW.LOG", handle), 0);
  fs.Close(handle);
  EXPECT_TRUE(dir.Exists("sub/NEW.LOG"));
  const platform::FileResult missing = fs.Open("missing.log", 2, handle);
  EXPECT_EQ(missing, 2);
  EXPECT_FALSE(missing.says_all());
}

TEST(LinkRuleWords, NameTheUsersOrTheirNumbers) {
  EXPECT_EQ(RefusalWords(RefusedLink{Nobody(), 0}), "not followed: a link of nobody's to a file of root's");
  EXPECT_EQ(RefusalWords(RefusedLink{Nobody(), 0, "directory"}),
            "not followed: a link of nobody's to a directory of root's");
  EXPECT_EQ(RefusalWords(RefusedLink{Nobody(), 0, "file", true}),
            "not written: a file of root's that has another name elsewhere, in a directory of nobody's");
  EXPECT_EQ(RefusalWords(RefusedLink{0, 0, "shared", true}),
            "not written: a file of root's that has another name elsewhere, in a directory that others may write");
  // A number no user has.
  uid_t unnamed = 3999999;
  while (getpwuid(unnamed) != nullptr) ++unnamed;
  EXPECT_EQ(RefusalWords(RefusedLink{unnamed, 0}),
            "not followed: a link of " + std::to_string(unnamed) + "'s to a file of root's");
}

// /dev/stdout and its kind lead through the process file system, whose
// links name no path: they are followed by the kernel.
TEST(LinkRuleProcessFiles, DescriptorLinksOfThisProcessAreFollowed) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::optional<RefusedLink> refused;
  // The text of such a link is of the form pipe:[number], which cannot be opened as a path. A byte
  // written here and read at the other end shows that the right pipe was reached.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
  int fd = OpenFollowingAllowedLinks(path, O_WRONLY | O_CLOEXEC, 0, refused);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(write(fd, "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(read(ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(fd);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace kestran::linux
