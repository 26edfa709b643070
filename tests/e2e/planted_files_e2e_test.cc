// Root runs the program in a board directory that the board user (nobody
// here) owns, or in one of root's that the board user may write. Whatever
// that user plants there in place of a file the run writes (a second name
// of root's own file, a FIFO, a setuid program, names the backup's temporary
// file might take) leads to nothing the user could not do: the run refuses
// at once and writes nothing outside, or makes a backup that holds data
// only. The board's own files, owned by the board user, keep working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 20;
constexpr double kRefusedWithin = 3;  // no 5 s of retries; a loaded machine's start-up and exit
const char kRootsText[] = "root's own lines\r\n";

uid_t Nobody() {
  const passwd* entry = getpwnam("nobody");
  return entry == nullptr ? static_cast<uid_t>(-1) : entry->pw_uid;
}

// Who owns the board directory, and its mode.
struct BoardDirectory {
  const char* name;
  bool board_users;  // else root's
  mode_t mode;
};

const BoardDirectory kDirectories[] = {
    {"board_users_directory", true, 0755},
    {"roots_directory_the_board_user_may_write", false, 0777},
};

class Board {
 public:
  explicit Board(const BoardDirectory& kind) {
    board = base_.PathOf("board");
    elsewhere = base_.PathOf("elsewhere");
    mkdir(board.c_str(), 0700);
    mkdir(elsewhere.c_str(), 0700);
    RunSampleTool(board, {"OVUSERS.DAT", "300", "1"});
    users = ReadWholeFile(board + "/OVUSERS.DAT");
    chmod(board.c_str(), kind.mode);
    if (kind.board_users) chown(board.c_str(), Nobody(), static_cast<gid_t>(-1));
    // The board's own files are the board user's.
    chown((board + "/OVUSERS.DAT").c_str(), Nobody(), static_cast<gid_t>(-1));
  }
  std::string In(const std::string& name) const { return board + "/" + name; }
  std::string Elsewhere(const std::string& name) const { return elsewhere + "/" + name; }
  // A file of root's alone, elsewhere.
  std::string RootOnly(const std::string& name, const std::string& text) const {
    WriteWholeFile(Elsewhere(name), text);
    chmod(Elsewhere(name).c_str(), 0600);
    return Elsewhere(name);
  }

  std::string board, elsewhere, users;

 private:
  WorkDir base_;
};

std::size_t FilesElsewhere(const Board& b) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(b.elsewhere)) ++n;
  return n;
}

class PlantedFiles : public ::testing::TestWithParam<BoardDirectory> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files and directories to a board user";
    ASSERT_NE(Nobody(), static_cast<uid_t>(-1)) << "no user nobody";
  }
};

// A second name of root's file, made by the board user (as it can where
// fs.protected_hardlinks is 0), for each file the run opens to write.
TEST_P(PlantedFiles, HardLinksToAFileOfRootsAreRefusedAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    const char* screen;
  };
  const Case cases[] = {
      {"KESTRAN.LOG", {"/S=10", "/N=20", "/L"}, 5, "Whoops!  An error occurred opening KESTRAN.LOG!"},
      {"RUN.LOG", {"/S=10", "/N=20", "/LOG=RUN.LOG"}, 5, "Whoops!  An error occurred opening RUN.LOG!"},
      {"OVUSERS.DAT", {"/S=10", "/N=20"}, 1, "An error occurred reading OVUSERS.DAT!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(GetParam());
    std::string victim;
    if (std::string(c.name) == "OVUSERS.DAT") {
      victim = b.Elsewhere("victim.dat");
      std::filesystem::rename(b.In("OVUSERS.DAT"), victim);
      chown(victim.c_str(), 0, 0);
      chmod(victim.c_str(), 0600);
    } else {
      victim = b.RootOnly("victim.txt", kRootsText);
    }
    ASSERT_EQ(link(victim.c_str(), b.In(c.name).c_str()), 0);
    const std::string before = ReadWholeFile(victim);
    RunResult r = KestranProcess(b.board, c.arguments, BareStart()).Wait(kLimit);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(r.OutHas(c.screen)) << r.out;
    const std::string where = GetParam().board_users ? "a directory of nobody's" : "a directory that others may write";
    EXPECT_EQ(r.err, std::string("kestran: ") + c.name + ": not written: a file of root's that has another name elsewhere, in " +
                         where + "\n");
    EXPECT_LT(r.seconds, kRefusedWithin);
    EXPECT_EQ(ReadWholeFile(victim), before) << "root's file is untouched";
  }
}

// The error log's turn comes after a run-time error (a crash in the closing
// wait, once the change log is written): a second name of root's file, or a
// FIFO, gets no entry.
TEST_P(PlantedFiles, TheErrorLogAsAHardLinkOrAFifoGetsNoEntry) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a hard link");
    Board b(GetParam());
    const std::string victim = b.RootOnly("victim.txt", kRootsText);
    if (fifo) {
      ASSERT_EQ(mkfifo(b.In("MORVETIX.ERR").c_str(), 0666), 0);
    } else {
      ASSERT_EQ(link(victim.c_str(), b.In("MORVETIX.ERR").c_str()), 0);
    }
    KestranProcess run(b.board, {"/S=10", "/N=20", "/L"}, BareStart(true));
    ASSERT_TRUE(WaitForFileText(b.In("KESTRAN.LOG"), "Run Time: ", 5));
    run.Signal(SIGSEGV);
    RunResult r = run.Wait(kLimit);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 216);
    const std::string refusal = fifo ? "; MORVETIX.ERR: refused: it is a FIFO, not a regular file"
                                     : "; MORVETIX.ERR: not written: a file of root's that has another name elsewhere";
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(victim), kRootsText);
  }
}

// A FIFO as the change log, held open by a reader that never reads (or by
// none at all): refused before the scan, at once, the user file untouched.
TEST_P(PlantedFiles, AFifoAsTheChangeLogIsRefusedBeforeTheScan) {
  for (bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "a reader that never reads" : "no reader");
    Board b(GetParam());
    ASSERT_EQ(mkfifo(b.In("KESTRAN.LOG").c_str(), 0666), 0);
    ASSERT_EQ(lchown(b.In("KESTRAN.LOG").c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
    const int held = reader ? open(b.In("KESTRAN.LOG").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    RunResult r = KestranProcess(b.board, {"/S=10", "/N=20", "/L"}, BareStart()).Wait(kLimit);
    if (held >= 0) close(held);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "kestran: KESTRAN.LOG: refused: it is a FIFO, not a regular file\n");
    EXPECT_LT(r.seconds, kRefusedWithin);
    EXPECT_EQ(ReadWholeFile(b.In("OVUSERS.DAT")), b.users);
  }
}

// The board user makes the user file a setuid program: root's backup of it
// is a copy of its bytes, never a program anyone may run as root.
TEST_P(PlantedFiles, TheBackupOfASetuidUserFileHoldsDataOnly) {
  Board b(GetParam());
  ASSERT_EQ(chmod(b.In("OVUSERS.DAT").c_str(), 06755), 0);
  RunResult r = KestranProcess(b.board, {"/S=10", "/N=20", "/Q", "--backup"}, BareStart()).Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(b.In("OVUSERS.BAK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadWholeFile(b.In("OVUSERS.BAK")), b.users);
}

// Every name the backup's temporary file took before, planted: the backup
// is made all the same, under a name nobody could guess, and nothing
// planted is written.
TEST_P(PlantedFiles, PlantedTemporaryNamesDoNotKeepTheBackupFromBeingMade) {
  Board b(GetParam());
  const std::string victim = b.RootOnly("victim.txt", kRootsText);
  for (int n = 1; n <= 200; ++n) {
    const std::string name = b.In("OVUSERS.BAK." + std::to_string(n));
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_EQ(lchown(name.c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
  }
  RunResult r = KestranProcess(b.board, {"/S=10", "/N=20", "/Q", "--backup"}, BareStart()).Wait(kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(b.In("OVUSERS.BAK")), b.users);
  EXPECT_EQ(ReadWholeFile(victim), kRootsText);
  EXPECT_EQ(ReadWholeFile(b.In("OVUSERS.DAT")), Changed(b.users, 10, 20));
}

// What a board keeps working: its files, owned by the board user, a change
// log root's earlier run created there, and the board user's own link to a
// log in its own directory (created there by root's first run).
TEST_P(PlantedFiles, TheBoardsOwnFilesKeepWorking) {
  Board b(GetParam());
  ASSERT_EQ(mkdir(b.In("logs").c_str(), 0755), 0);
  ASSERT_EQ(chown(b.In("logs").c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
  // Not there yet: the first run creates it where the link points, the
  // next ones append to that file of root's in the board user's directory.
  ASSERT_EQ(symlink("logs/run.log", b.In("RUN.LOG").c_str()), 0);
  ASSERT_EQ(lchown(b.In("RUN.LOG").c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
  for (const char* log : {"/L", "/L", "/LOG=RUN.LOG", "/LOG=RUN.LOG"}) {
    SCOPED_TRACE(log);
    RunResult r = KestranProcess(b.board, {"/S=10", "/N=20", "/Q", log, "--backup"}, BareStart()).Wait(kLimit);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(ReadWholeFile(b.In("KESTRAN.LOG")).find(" was upgraded from 10 to 20."), std::string::npos);
  EXPECT_NE(ReadWholeFile(b.In("logs/run.log")).find("No users were upgraded!"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(b.In("OVUSERS.DAT")), Changed(b.users, 10, 20));
  EXPECT_EQ(FilesElsewhere(b), 0u) << "nothing written outside the board";
}

INSTANTIATE_TEST_SUITE_P(Boards, PlantedFiles, ::testing::ValuesIn(kDirectories),
                         [](const ::testing::TestParamInfo<BoardDirectory>& info) { return info.param.name; });

}  // namespace
}  // namespace kestran::e2e
