// --backup on the built program: before the first change a copy of the user
// file as it stands goes beside it, under its name with .BAK, replacing an
// older one; a copy that cannot be made stops the run before anything
// changes; another program's record lock is waited for as a run waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 30;

std::vector<PlainUser> Users(int count) {
  std::vector<PlainUser> users;
  for (int i = 0; i < count; ++i) {
    users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : 20 + i % 2)});
  }
  return users;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class Backup : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& arguments) {
    return KestranProcess(dir_.path(), arguments, BareStart()).Wait(kLimit);
  }
  WorkDir dir_;
};

// Many loads of the engine's buffer and a part record at the end: the copy is
// the file byte for byte, with its mode, under a name in the user file's own
// case; no temporary file is left.
TEST_F(Backup, HoldsTheFileAsItStoodBeforeTheRun) {
  struct Case {
    const char* user_file;
    const char* backup;
    const char* journal;
  };
  const std::string before = PlainUserFile(Users(1000)) + std::string(100, '\x5A');
  for (const Case& c : {Case{"OVUSERS.DAT", "OVUSERS.BAK", "OVUSERS.JNL"},
                        Case{"ovusers.dat", "ovusers.bak", "ovusers.jnl"},
                        Case{"OvUsers.Dat", "OvUsers.Bak", "OvUsers.Jnl"}}) {
    SCOPED_TRACE(c.user_file);
    for (const std::string& name : Names(dir_.path())) std::filesystem::remove(dir_.PathOf(name));
    dir_.Write(c.user_file, before);
    ASSERT_EQ(chmod(dir_.PathOf(c.user_file).c_str(), 0640), 0);
    RunResult r = Run({"--backup", "/S=10", "/N=20", "/Q"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The bytes over the last record are told of, and copied with the rest.
    EXPECT_EQ(r.err, "kestran: OVUSERS.DAT: 315100 bytes are 1000 records of 315 and 100 bytes over; the bytes over are left alone\n");
    EXPECT_TRUE(dir_.Read(c.backup) == before);
    EXPECT_TRUE(dir_.Read(c.user_file) == Changed(before, 10, 20));
    EXPECT_EQ(ModeOf(dir_.PathOf(c.backup)), 0640u);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{c.backup, c.user_file, c.journal}));
  }
}

// Each run keeps the file as that run found it, in place of the last copy,
// also one whose name differs only in case.
TEST_F(Backup, AnOlderBackupIsReplaced) {
  const std::string first = PlainUserFile(Users(40));
  dir_.Write("OVUSERS.DAT", first);
  dir_.Write("ovusers.bak", "an older copy");
  ASSERT_EQ(Run({"--backup", "/S=10", "/N=20", "/L"}).exit_code, 0);
  EXPECT_TRUE(dir_.Read("ovusers.bak") == first);

  const std::string second = dir_.Read("OVUSERS.DAT");
  ASSERT_EQ(Run({"/S=20", "/N=30", "--backup"}).exit_code, 0);
  EXPECT_TRUE(dir_.Read("ovusers.bak") == second);
  EXPECT_TRUE(dir_.Read("OVUSERS.DAT") == Changed(second, 20, 30));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"KESTRAN.LOG", "OVUSERS.DAT", "OVUSERS.JNL", "ovusers.bak"}));
}

// Where the copy cannot go, the run stops before its first change: the user
// file, the older backup and the log are as they were, no temporary file is
// left, and standard error says why.
TEST_F(Backup, ABackupThatCannotBeWrittenChangesNothing) {
  const std::string board = PlainUserFile(Users(40));
  dir_.Write("OVUSERS.DAT", board);
  std::filesystem::create_directory(dir_.PathOf("OVUSERS.BAK"));
  dir_.Write("OVUSERS.BAK/KEEP", "kept");
  RunResult r = Run({"--backup", "/S=10", "/N=20", "/L"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.OutHas("Unable to back up OVUSERS.DAT!")) << r.out;
  EXPECT_EQ(r.err, "kestran: OVUSERS.BAK: cannot put the backup in place: Is a directory\n");
  EXPECT_TRUE(dir_.Read("OVUSERS.DAT") == board);
  EXPECT_EQ(dir_.Read("OVUSERS.BAK/KEEP"), "kept");
  EXPECT_EQ(dir_.Read("KESTRAN.LOG"), "") << "nothing changed, so nothing is logged";
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"KESTRAN.LOG", "OVUSERS.BAK", "OVUSERS.DAT"}));
}

// A disk too small for the copy: the write fails part-way.
TEST_F(Backup, ABackupOnAFullDiskChangesNothing) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  // 300 records (about 92 KB) fit on the small disk beside the older copy;
  // a second copy of them does not.
  const std::string board = PlainUserFile(Users(300));
  dir_.Write("OVUSERS.DAT", board);
  dir_.Write("OVUSERS.BAK", "an older copy");
  std::filesystem::create_directory(dir_.PathOf("small"));
  std::filesystem::create_directory(dir_.PathOf("after"));
  const std::string script =
      "d=$1; shift; mount -t tmpfs -o size=160k kestran-small \"$d/small\" || exit 97; "
      "cp \"$d/OVUSERS.DAT\" \"$d/OVUSERS.BAK\" \"$d/small/\" || exit 98; "
      "cd \"$d/small\" && \"$@\"; rc=$?; cp -a ./. \"$d/after/\"; exit $rc";
  RunResult r = Process("/usr/bin/unshare",
                        {"-m", "--propagation", "private", "sh", "-c", script, "sh", dir_.path(), KESTRAN_BINARY,
                         "--backup", "/S=10", "/N=20", "/Q"},
                        dir_.path(), BareStart())
                    .Wait(kLimit);
  if (r.exit_code == 97) GTEST_SKIP() << "no private tmpfs mount here: " << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(r.OutHas("Unable to back up OVUSERS.DAT!")) << r.out;
  EXPECT_EQ(r.err, "kestran: OVUSERS.BAK: cannot write the backup: No space left on device\n");
  EXPECT_TRUE(dir_.Read("after/OVUSERS.DAT") == board);
  EXPECT_EQ(dir_.Read("after/OVUSERS.BAK"), "an older copy");
  EXPECT_EQ(Names(dir_.PathOf("after")), (std::vector<std::string>{"OVUSERS.BAK", "OVUSERS.DAT"}));
}

// A board holds a record locked while it changes it: the copy waits for it as
// a run's read waits, and then holds the board's change, which the run keeps.
TEST_F(Backup, WaitsForAnotherProcessRecordLockAndLosesNothing) {
  constexpr int kBoardRecord = 3;  // level 10, which the board changes to 11
  const std::string board = PlainUserFile(Users(300));
  ASSERT_EQ(LevelOf(board, kBoardRecord), 10);
  dir_.Write("OVUSERS.DAT", board);
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), kBoardRecord * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  KestranProcess run(dir_.path(), {"--backup", "/S=10", "/N=20", "/Q"}, BareStart());
  // The copy is begun (its temporary file is there) and the run waits.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> names = Names(dir_.path());
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.rfind("OVUSERS.BAK.", 0) == 0; });
  }));
  ASSERT_TRUE(run.WaitUntilAsleep());
  std::string changed_by_board = board;
  changed_by_board[kBoardRecord * kRecord + kLevelAt] = 11;
  const int fd = open(dir_.PathOf("OVUSERS.DAT").c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, "\x0b", 1, kBoardRecord * kRecord + kLevelAt), 1);
  close(fd);
  lock.Release();
  RunResult r = run.Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(dir_.Read("OVUSERS.BAK") == changed_by_board);
  EXPECT_TRUE(dir_.Read("OVUSERS.DAT") == Changed(changed_by_board, 10, 20));
  EXPECT_EQ(LevelOf(dir_.Read("OVUSERS.DAT"), kBoardRecord), 11);
}

// A run killed outright during its copy (here while it waits for a board's
// record lock) leaves its temporary file; the next run, which no other
// holds, removes it and says nothing of it.
TEST_F(Backup, ATemporaryFileAKilledRunLeftIsRemovedByTheNext) {
  const std::string board = PlainUserFile(Users(300));
  dir_.Write("OVUSERS.DAT", board);
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), 3 * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  auto temporary = [&] {
    const std::vector<std::string> names = Names(dir_.path());
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("OVUSERS.BAK.", 0) == 0; });
  };
  {
    KestranProcess run(dir_.path(), {"--backup", "/S=10", "/N=20", "/Q"}, BareStart());
    ASSERT_TRUE(WaitUntil([&] { return temporary() == 1; }));
    ASSERT_TRUE(run.WaitUntilAsleep());
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(kLimit).killed_by, SIGKILL);
  }
  ASSERT_EQ(temporary(), 1) << "the killed run left its temporary file";
  lock.Release();
  RunResult r = Run({"--backup", "/S=10", "/N=20", "/Q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"OVUSERS.BAK", "OVUSERS.DAT", "OVUSERS.JNL"}));
  EXPECT_TRUE(dir_.Read("OVUSERS.BAK") == board);
}

// A dry run makes no copy; a line says where the copy would go.
TEST_F(Backup, ADryRunSaysWhereTheBackupWouldGo) {
  const std::string board = PlainUserFile(Users(6));
  dir_.Write("ovusers.dat", board);
  RunResult r = Run({"--dry-run", "/S=10", "/N=20", "--backup"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string where = std::filesystem::canonical(dir_.path()).string() + "/ovusers.bak";
  EXPECT_EQ(r.out,
            "1\tUSER 0\t10\t20\n"
            "4\tUSER 3\t10\t20\n"
            "2 of 6 users would be upgraded from 10 to 20.\n"
            "A backup would go to " + where + " (a dry run makes none).\n");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"ovusers.dat"});
}

}  // namespace
}  // namespace kestran::e2e
