// Root runs the program in a board directory that others may write to, or
// that the board user owns. A link planted there (as the last component, or
// as a directory on the way) by a user other than root leads no write
// astray: unless it leads to what is its owner's, the open is refused at
// once, and the file the link points at stays as it was. Root's own links,
// and the board user's links to the board user's own files, are followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 20;  // seconds a run may take
// A refusal is final: the run ends without the retries' 5 s (a loaded
// machine still gets its start-up and exit).
constexpr double kRefusedWithin = 3;

uid_t UidOf(const char* user) {
  const passwd* entry = getpwnam(user);
  return entry == nullptr ? static_cast<uid_t>(-1) : entry->pw_uid;
}

// The file a planted link stands for.
enum class Kind { kUserFile, kChangeLog, kLogDirectory, kErrorLog };

struct Planted {
  const char* name;
  Kind kind;
  const char* link_name;  // in the board directory
  // What the link points at, in the directory elsewhere; a link to a
  // directory points at that directory itself.
  const char* target;
  bool target_exists;
  std::vector<std::string> arguments;
  const char* file_name;  // as the line names it
  const char* refused_at;  // what of root's the refused link leads to
  bool relative = false;   // the link names its target from the board directory ("../elsewhere/...")
};

// The backup's files are in a test of their own below: a new file is never
// reached through a link at all.
const Planted kPlanted[] = {
    {"user_file", Kind::kUserFile, "OVUSERS.DAT", "USERS.DAT", true, {"/S=10", "/N=20"}, "OVUSERS.DAT", "file"},
    {"change_log", Kind::kChangeLog, "KESTRAN.LOG", "SECRET", true, {"/S=10", "/N=20", "/L"}, "KESTRAN.LOG", "file"},
    // Found by the lookup that ignores case.
    {"change_log_in_lower_case", Kind::kChangeLog, "kestran.log", "SECRET", true, {"/S=10", "/N=20", "/L"},
     "KESTRAN.LOG", "file"},
    // Would be created where it points.
    {"change_log_to_nothing", Kind::kChangeLog, "KESTRAN.LOG", "NEW.LOG", false, {"/S=10", "/N=20", "/L"},
     "KESTRAN.LOG", "directory"},
    {"named_log", Kind::kChangeLog, "RUN.LOG", "SECRET", true, {"/S=10", "/N=20", "/LOG=RUN.LOG"}, "RUN.LOG", "file"},
    {"change_log_up_the_tree", Kind::kChangeLog, "KESTRAN.LOG", "SECRET", true, {"/S=10", "/N=20", "/L"},
     "KESTRAN.LOG", "file", true},
    {"log_directory", Kind::kLogDirectory, "LOGS", "", true, {"/S=10", "/N=20", "/LOG=Logs\\SECRET"},
     "Logs\\SECRET", "directory"},
    {"error_log", Kind::kErrorLog, "MORVETIX.ERR", "SECRET", true, {"/S=10", "/N=20", "/L"}, "MORVETIX.ERR", "file"},
    {"error_log_in_lower_case", Kind::kErrorLog, "morvetix.err", "SECRET", true, {"/S=10", "/N=20", "/L"},
     "MORVETIX.ERR", "file"},
};

// Who owns the link, the board directory that holds it, and what it leads
// to (the directory elsewhere and the file in it).
struct Owners {
  const char* name;
  const char* link_owner;
  const char* directory_owner;
  const char* target_owner;
  bool followed;
};

const Owners kOwners[] = {
    {"others_link_in_roots_directory", "nobody", "root", "root", false},
    {"roots_own_link", "root", "root", "root", true},
    {"board_users_link_in_its_own_directory", "nobody", "nobody", "root", false},
    {"others_link_in_anothers_directory", "daemon", "nobody", "root", false},
    {"board_users_link_to_its_own_file", "nobody", "nobody", "nobody", true},
    {"board_users_link_to_its_own_file_in_roots_directory", "nobody", "root", "nobody", true},
};

using Case = std::tuple<Planted, Owners>;

const char kSecretText[] = "root's own lines\r\n";

class PlantedLinks : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root, to give links and directories to other users";
    }
    const Owners& owners = std::get<1>(GetParam());
    ASSERT_NE(UidOf(owners.link_owner), static_cast<uid_t>(-1)) << owners.link_owner;
    ASSERT_NE(UidOf(owners.directory_owner), static_cast<uid_t>(-1)) << owners.directory_owner;
    // The board: mode 0777, not sticky. Elsewhere: root's alone.
    board_ = base_.PathOf("board");
    elsewhere_ = base_.PathOf("elsewhere");
    ASSERT_EQ(mkdir(board_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(board_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(elsewhere_.c_str(), 0700), 0);
    ASSERT_EQ(RunSampleTool(board_, {"OVUSERS.DAT", "300", "1"}).exit_code, 0);
    users_ = ReadWholeFile(board_ + "/OVUSERS.DAT");
  }

  const Planted& planted() const { return std::get<0>(GetParam()); }
  const Owners& owners() const { return std::get<1>(GetParam()); }
  std::string Elsewhere(const std::string& name) const { return elsewhere_ + "/" + name; }
  std::string TargetPath() const {
    return planted().kind == Kind::kLogDirectory ? elsewhere_ : Elsewhere(planted().target);
  }
  // The file that a followed link would have written: the link's target, or
  // the log inside the directory it points at.
  std::string WrittenPath() const {
    return planted().kind == Kind::kLogDirectory ? Elsewhere("SECRET") : TargetPath();
  }

  void Plant() {
    const Planted& p = planted();
    if (p.kind == Kind::kUserFile) {
      std::filesystem::rename(board_ + "/OVUSERS.DAT", TargetPath());
    } else if (p.target_exists) {
      WriteWholeFile(WrittenPath(), kSecretText);
    }
    if (p.target_exists) {
      ASSERT_EQ(chmod(WrittenPath().c_str(), 0600), 0);
      ASSERT_EQ(chown(WrittenPath().c_str(), UidOf(owners().target_owner), static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(chown(elsewhere_.c_str(), UidOf(owners().target_owner), static_cast<gid_t>(-1)), 0);
    const std::string link = board_ + "/" + p.link_name;
    const std::string target = p.relative ? "../elsewhere/" + std::string(p.target) : TargetPath();
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), UidOf(owners().link_owner), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chown(board_.c_str(), UidOf(owners().directory_owner), static_cast<gid_t>(-1)), 0);
    before_ = p.target_exists ? ReadWholeFile(WrittenPath()) : "";
  }

  RunResult Run() {
    if (planted().kind != Kind::kErrorLog) return KestranProcess(board_, planted().arguments, BareStart()).Wait(kLimit);
    // A crash in the closing wait, once the log is written, calls for an
    // entry in the error log.
    KestranProcess run(board_, planted().arguments, BareStart(true));
    EXPECT_TRUE(WaitForFileText(board_ + "/KESTRAN.LOG", "Run Time: ", 5));
    run.Signal(SIGSEGV);
    return run.Wait(kLimit);
  }

  void ExpectRefused(const RunResult& r) {
    const Planted& p = planted();
    const std::string reason = std::string(p.file_name) + ": not followed: a link of " + owners().link_owner +
                               "'s to a " + p.refused_at + " of root's";
    std::string line = "kestran: " + reason + "\n";
    switch (p.kind) {
      case Kind::kUserFile:
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.OutHas("An error occurred reading OVUSERS.DAT!")) << r.out;
        break;
      case Kind::kChangeLog:
      case Kind::kLogDirectory:
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_TRUE(r.OutHas("Whoops!  An error occurred opening " + std::string(p.file_name) + "!")) << r.out;
        EXPECT_TRUE(r.OutHas("(5) Access denied")) << r.out;
        EXPECT_EQ(ReadWholeFile(board_ + "/OVUSERS.DAT"), users_) << "the user file is not touched";
        break;
      case Kind::kErrorLog:
        EXPECT_EQ(r.exit_code, 216);
        EXPECT_TRUE(r.OutHas("Runtime error 216 at location ")) << r.out;
        line = "kestran: run-time error 216 at ????:????; " + reason + "\n";
        break;
    }
    EXPECT_TRUE(MatchesWithCodeLocation(r.err, line)) << "standard error: " << r.err << "expected: " << line;
    if (p.kind != Kind::kErrorLog) {
      EXPECT_LT(r.seconds, kRefusedWithin) << "a refusal is not waited on";
    }
    if (p.target_exists) {
      EXPECT_EQ(ReadWholeFile(WrittenPath()), before_) << "the file the link points at is unchanged";
    } else {
      EXPECT_FALSE(std::filesystem::exists(WrittenPath())) << "nothing is created where the link points";
    }
  }

  void ExpectFollowed(const RunResult& r) {
    const Planted& p = planted();
    EXPECT_EQ(r.exit_code, p.kind == Kind::kErrorLog ? 216 : 0) << r.err;
    const std::string written = ReadWholeFile(WrittenPath());
    switch (p.kind) {
      case Kind::kUserFile:
        EXPECT_EQ(written, Changed(users_, 10, 20));
        return;
      case Kind::kChangeLog:
      case Kind::kLogDirectory:
        EXPECT_EQ(written.substr(0, before_.size()), before_);
        EXPECT_NE(written.find(" was upgraded from 10 to 20."), std::string::npos) << written;
        break;
      case Kind::kErrorLog:
        EXPECT_EQ(written.substr(0, before_.size()), before_);
        EXPECT_NE(written.find("Runtime error 216 at location "), std::string::npos) << written;
        break;
    }
    EXPECT_EQ(ReadWholeFile(board_ + "/OVUSERS.DAT"), Changed(users_, 10, 20));
  }

  WorkDir base_;
  std::string board_, elsewhere_;
  std::string users_, before_;
};

TEST_P(PlantedLinks, AreFollowedOnlyWhenTheirOwnerMayBeTrusted) {
  Plant();
  RunResult r = Run();
  EXPECT_EQ(r.killed_by, 0);
  if (owners().followed) {
    ExpectFollowed(r);
  } else {
    ExpectRefused(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinks, ::testing::Combine(::testing::ValuesIn(kPlanted), ::testing::ValuesIn(kOwners)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A dry run only reads: it reads through a planted link as before.
TEST(PlantedLinksReadOnly, DryRunReadsThroughAPlantedLink) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a link to another user";
  }
  WorkDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.PathOf("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(RunSampleTool(dir.path(), {"elsewhere/USERS.DAT", "300", "1"}).exit_code, 0);
  const std::string users = dir.Read("elsewhere/USERS.DAT");
  ASSERT_EQ(symlink("elsewhere/USERS.DAT", dir.PathOf("OVUSERS.DAT").c_str()), 0);
  ASSERT_EQ(lchown(dir.PathOf("OVUSERS.DAT").c_str(), UidOf("nobody"), static_cast<gid_t>(-1)), 0);
  RunResult r = KestranProcess(dir.path(), {"--dry-run", "/S=10", "/N=20"}, BareStart()).Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read("elsewhere/USERS.DAT"), users);
}

// The backup is written to a new file, created where no name stands yet,
// and renamed over OVUSERS.BAK: a link planted at either name, whoever owns
// it, is never written through. At the backup's name the link itself is
// replaced; at a temporary name it is passed by.
TEST(PlantedLinksAtTheBackup, AreReplacedOrPassedByNeverWrittenThrough) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a link to another user";
  }
  WorkDir dir;
  const std::string board = dir.PathOf("board"), elsewhere = dir.PathOf("elsewhere");
  ASSERT_EQ(mkdir(board.c_str(), 0777), 0);
  ASSERT_EQ(chmod(board.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(RunSampleTool(board, {"OVUSERS.DAT", "300", "1"}).exit_code, 0);
  const std::string users = ReadWholeFile(board + "/OVUSERS.DAT");
  for (const char* name : {"OVUSERS.BAK", "OVUSERS.BAK.1"}) {
    const std::string target = elsewhere + "/" + name;
    WriteWholeFile(target, kSecretText);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const std::string link = board + "/" + name;
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), UidOf("nobody"), static_cast<gid_t>(-1)), 0);
  }
  RunResult r = KestranProcess(board, {"--backup", "/S=10", "/N=20"}, BareStart()).Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"OVUSERS.BAK", "OVUSERS.BAK.1"}) {
    EXPECT_EQ(ReadWholeFile(elsewhere + "/" + name), kSecretText) << name << " is unchanged where it points";
  }
  struct stat backup;
  ASSERT_EQ(lstat((board + "/OVUSERS.BAK").c_str(), &backup), 0);
  EXPECT_TRUE(S_ISREG(backup.st_mode)) << "the planted link gave way to the backup itself";
  EXPECT_EQ(ReadWholeFile(board + "/OVUSERS.BAK"), users);
  struct stat passed_by;
  ASSERT_EQ(lstat((board + "/OVUSERS.BAK.1").c_str(), &passed_by), 0);
  EXPECT_TRUE(S_ISLNK(passed_by.st_mode));
  EXPECT_EQ(ReadWholeFile(board + "/OVUSERS.DAT"), Changed(users, 10, 20));
}

// Whoever runs the program, its own links are followed and another user's
// are not. Root gives up its rights to run as nobody here.
TEST(PlantedLinksOfAUser, OwnLinkIsFollowedAndAnothersIsNot) {
  WorkDir dir;
  const bool root = geteuid() == 0;
  const std::string board = dir.PathOf("board"), elsewhere = dir.PathOf("elsewhere");
  ASSERT_EQ(mkdir(board.c_str(), 0777), 0);
  ASSERT_EQ(chmod(board.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(RunSampleTool(board, {"OVUSERS.DAT", "300", "1"}).exit_code, 0);
  const std::string users = ReadWholeFile(board + "/OVUSERS.DAT");
  WriteWholeFile(elsewhere + "/OWN.LOG", kSecretText);
  ASSERT_EQ(symlink((elsewhere + "/OWN.LOG").c_str(), (board + "/OWN.LOG").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "/OWN.LOG").c_str(), (board + "/DAEMONS.LOG").c_str()), 0);
  std::vector<std::string> run_as;
  if (root) {
    const uid_t nobody = UidOf("nobody");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const std::string& path : {elsewhere, elsewhere + "/OWN.LOG", board + "/OVUSERS.DAT", board + "/OWN.LOG"}) {
      ASSERT_EQ(lchown(path.c_str(), nobody, static_cast<gid_t>(-1)), 0) << path;
    }
    ASSERT_EQ(lchown((board + "/DAEMONS.LOG").c_str(), UidOf("daemon"), static_cast<gid_t>(-1)), 0);
    run_as = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", KESTRAN_BINARY};
  }
  auto run = [&](const std::string& log) {
    std::vector<std::string> arguments = run_as;
    for (const char* a : {"/S=10", "/N=20"}) arguments.emplace_back(a);
    arguments.push_back("/LOG=" + log);
    return Process(root ? "/usr/bin/setpriv" : KESTRAN_BINARY, arguments, board, BareStart()).Wait(kLimit);
  };
  RunResult own = run("OWN.LOG");
  EXPECT_EQ(own.exit_code, 0) << own.err;
  EXPECT_NE(ReadWholeFile(elsewhere + "/OWN.LOG").find(" was upgraded from 10 to 20."), std::string::npos);
  EXPECT_EQ(ReadWholeFile(board + "/OVUSERS.DAT"), Changed(users, 10, 20));
  if (!root) return;  // a link of another user's needs root to make
  const std::string before = ReadWholeFile(elsewhere + "/OWN.LOG");
  RunResult daemons = run("DAEMONS.LOG");
  EXPECT_EQ(daemons.exit_code, 5);
  EXPECT_EQ(daemons.err, "kestran: DAEMONS.LOG: not followed: a link of daemon's to a directory of nobody's\n");
  EXPECT_EQ(ReadWholeFile(elsewhere + "/OWN.LOG"), before);
}

}  // namespace
}  // namespace kestran::e2e
