// --undo with the real program on real files: a run taken back leaves the
// file byte for byte as it was before it, runs are taken back newest first,
// a journal that is not the user file's is refused, a user the board changed
// since is left alone and named, a packed file gives no user another's
// level, and a run killed in a wait is named whole by its log, told by the
// next run and taken back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "fakes/other_process_locks.h"
#include "rigs.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 60;

// Users of levels 10, 20 and 3 by turns, so one run from 10 to 20 and one
// from 20 to 30 each change some.
std::string UserFileOf(int count) {
  std::vector<PlainUser> users;
  for (int i = 0; i < count; ++i) {
    users.push_back({"USER " + std::to_string(i + 1), static_cast<std::int16_t>(i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 3)});
  }
  return PlainUserFile(users);
}

std::int16_t LevelOnDisk(const std::string& path, long record) {
  const int fd = open(path.c_str(), O_RDONLY);
  unsigned char bytes[2] = {0, 0};
  const bool read = fd >= 0 && pread(fd, bytes, 2, record * kRecord + kLevelAt) == 2;
  if (fd >= 0) close(fd);
  return read ? static_cast<std::int16_t>(bytes[0] | bytes[1] << 8) : 0;
}

class TakingBack : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& arguments) const {
    return KestranProcess(dir_.path(), arguments, BareStart()).Wait(kLimit);
  }
  std::string Disk() const { return dir_.Read("OVUSERS.DAT"); }
  WorkDir dir_;
};

// Two runs, then three --undo: each takes back the latest run not yet taken
// back, the file byte for byte as it stood before that run; the third finds
// nothing. The log gets an ordinary block for each taking-back.
TEST_F(TakingBack, RunsComeBackNewestFirstByteForByte) {
  const std::string before = UserFileOf(1000);
  dir_.Write("OVUSERS.DAT", before);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  const std::string after_first = Disk();
  ASSERT_EQ(Run({"/S=20", "/N=30", "/Q"}).exit_code, 0);
  ASSERT_EQ(Disk(), Changed(after_first, 20, 30));

  const RunResult second_back = Run({"--undo", "/L"});
  EXPECT_EQ(second_back.exit_code, 0) << second_back.err;
  EXPECT_EQ(second_back.err, "");
  EXPECT_TRUE(Disk() == after_first);
  EXPECT_TRUE(second_back.OutHas("and downgrading them to Level 20 Security.")) << second_back.out;
  EXPECT_TRUE(second_back.OutHas("667 users were downgraded!")) << second_back.out;

  const RunResult first_back = Run({"--undo", "/L", "/Q"});
  EXPECT_EQ(first_back.exit_code, 0) << first_back.err;
  EXPECT_TRUE(Disk() == before);
  const std::string log = dir_.Read("KESTRAN.LOG");
  EXPECT_EQ(LoggedNames(log, " was downgraded from 30 to 20.").size(), 667u);
  EXPECT_EQ(LoggedNames(log, " was downgraded from 20 to 10.").size(), 334u);
  EXPECT_NE(log.find("334 users were downgraded from Level 20 to 10 Security!\r\n"), std::string::npos);

  const RunResult nothing = Run({"--undo"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_TRUE(nothing.OutHas("Nothing to take back in OVUSERS.JNL!")) << nothing.out;
  EXPECT_EQ(nothing.err,
            "kestran: OVUSERS.JNL: no run to take back: every run it names that changed users is taken back\n");
  EXPECT_TRUE(Disk() == before);
}

// A dry run writes no journal; --undo --dry-run lists what a taking-back
// would change and changes nothing; levels typed with --undo are refused.
TEST_F(TakingBack, DryRunsChangeAndJournalNothing) {
  const std::string before = UserFileOf(30);
  dir_.Write("OVUSERS.DAT", before);
  ASSERT_EQ(Run({"--dry-run", "/S=10", "/N=20"}).exit_code, 0);
  EXPECT_FALSE(dir_.Exists("OVUSERS.JNL"));
  const RunResult none = Run({"--undo"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "kestran: OVUSERS.JNL: no run to take back: it names none\n");

  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  const std::string after = Disk();
  const std::string journal = dir_.Read("OVUSERS.JNL");
  const RunResult listed = Run({"--undo", "--dry-run"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n') + 1), "1\tUSER 1\t20\t10\n");
  EXPECT_NE(listed.out.find("10 of 30 users would be downgraded from 20 to 10.\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(Disk() == after);
  EXPECT_TRUE(dir_.Read("OVUSERS.JNL") == journal);

  const RunResult typed = Run({"--undo", "/S=10", "/N=20"});
  EXPECT_EQ(typed.exit_code, 1);
  EXPECT_NE(typed.err.find("--undo takes the levels of the run it takes back from the journal"), std::string::npos)
      << typed.err;
  EXPECT_TRUE(Disk() == after);
}

// A journal that is not this user file's is refused, nothing changed: the
// file put back from a copy (another inode), or one shorter than a record
// the run changed.
TEST_F(TakingBack, AJournalOfAnotherFileIsRefused) {
  const std::string before = UserFileOf(30);
  dir_.Write("OVUSERS.DAT", before);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  const std::string after = Disk();

  dir_.Write("COPY", after);
  std::filesystem::rename(dir_.PathOf("COPY"), dir_.PathOf("OVUSERS.DAT"));
  RunResult r = Run({"--undo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.OutHas("OVUSERS.JNL is not OVUSERS.DAT's journal!")) << r.out;
  EXPECT_NE(r.err.find("changed another user file (device "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": nothing changed\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Disk() == after);

  // The same file, cut in place below its last changed record (28).
  dir_.Write("OVUSERS.DAT", before);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  ASSERT_EQ(truncate(dir_.PathOf("OVUSERS.DAT").c_str(), 20 * kRecord), 0);
  r = Run({"--undo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("changed record 28, but OVUSERS.DAT now holds 20 records: nothing changed"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Disk() == after.substr(0, 20 * kRecord));
}

// A board packs the file between the run and the taking-back: a user early
// in the file is dropped and every later one moves up a place. The users
// before the gap get their old level back; those that moved are another
// user at the place the journal names, so none gets another's level.
TEST_F(TakingBack, APackedFileGivesNoUserAnothersLevel) {
  const std::string before = UserFileOf(300);
  dir_.Write("OVUSERS.DAT", before);
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  const std::string after = Disk();
  constexpr std::size_t kDropped = 100;  // USER 101, of level 20
  const std::string packed = after.substr(0, kDropped * kRecord) + after.substr((kDropped + 1) * kRecord);
  dir_.Write("OVUSERS.DAT", packed);

  const RunResult r = Run({"--undo", "/Q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string now = Disk();
  ASSERT_EQ(now.size(), packed.size());
  for (std::size_t record = 0; record < packed.size() / kRecord; ++record) {
    const std::size_t was = record < kDropped ? record : record + 1;
    SCOPED_TRACE(NameOf(now, record));
    EXPECT_EQ(NameOf(now, record), NameOf(before, was));
    EXPECT_EQ(LevelOf(now, record), record < kDropped ? LevelOf(before, was) : LevelOf(after, was));
  }
  // Each moved user of the run is named: another user stands at its place.
  EXPECT_NE(r.err.find("kestran: USER 103 (record 103): another user there now (USER 104), left as it is\n"),
            std::string::npos)
      << r.err.substr(0, 400);
  EXPECT_NE(r.err.find("; 66 users were left as they are\n"), std::string::npos) << r.err.substr(r.err.size() - 300);
}

// Beside a running board: after the run the board raises some of the users
// the run gave level 20 to level 30, and keeps counting in records while
// the taking-back runs. A raised user is left at 30 and named, every other
// user of the run gets level 10 back, and none of the board's increments is
// lost.
TEST_F(TakingBack, BesideABoardAUserRaisedSinceIsLeftAndNamed) {
  ASSERT_EQ(RunSampleTool(dir_.path(), {"OVUSERS.DAT", "20000", "5"}).exit_code, 0);
  const std::string before = Disk();
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  const std::string after = Disk();

  Board board(dir_.PathOf("OVUSERS.DAT"), {"--workers=write:2,raise:1", "--old=20", "--third=30", "--pause=5000", "--think=200"});
  ASSERT_TRUE(board.WaitReady());
  ASSERT_TRUE(WaitUntil([&] { return CountLevel(Disk(), 30) >= CountLevel(after, 30) + 20; }, 20));
  const RunResult r = Run({"--undo", "/L", "/Q"});
  const BoardJournal journal = board.Stop();
  ASSERT_TRUE(journal.whole);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::string now = Disk();
  const std::set<long> raised(journal.raised.begin(), journal.raised.end());
  std::size_t named = 0, restored = 0;
  for (std::size_t record = 0; record < before.size() / kRecord; ++record) {
    const bool changed_by_run = LevelOf(before, record) == 10;
    const bool was_raised = raised.count(static_cast<long>(record)) != 0;
    const std::int16_t expected = was_raised ? 30 : changed_by_run ? 10 : LevelOf(before, record);
    ASSERT_EQ(LevelOf(now, record), expected) << "record " << record + 1;
    auto it = journal.increments.find(static_cast<long>(record));
    const std::uint32_t counted = CounterOf(before, record) + (it == journal.increments.end() ? 0 : it->second);
    ASSERT_EQ(CounterOf(now, record), counted) << "record " << record + 1;
    if (changed_by_run && was_raised) {
      ++named;
      const std::string line = " (record " + std::to_string(record + 1) + "): level now 30, left as it is\n";
      EXPECT_NE(r.err.find(line), std::string::npos) << line;
    }
    restored += changed_by_run && !was_raised;
  }
  EXPECT_GT(named, 0u);
  EXPECT_NE(r.err.find("; " + std::to_string(named) + " users were left as they are\n"), std::string::npos)
      << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
  // A user's name may be empty, so the log's lines are counted by their end.
  const std::vector<std::string> lines = CrLfLines(dir_.Read("KESTRAN.LOG"));
  EXPECT_EQ(static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.ends_with(" was downgraded from 20 to 10.");
            })),
            restored);
}

// A run killed while it waits for a record another process holds: its log
// already names every change on disk; the next program run says the run did
// not finish, closes its log block, and --undo puts the file back as it was.
TEST_F(TakingBack, ARunKilledInAWaitIsNamedToldAndTakenBack) {
  const std::string before = UserFileOf(3000);
  dir_.Write("OVUSERS.DAT", before);
  // Of level 10, in the load of records 2288 to 2495, which the run reads
  // under a shared lock once the holder lets go.
  constexpr long kHeld = 2400;
  ByteLock lock(dir_.PathOf("OVUSERS.DAT"), kHeld * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  ASSERT_TRUE(WaitUntil([&] { return LevelOnDisk(dir_.PathOf("OVUSERS.DAT"), 2286) == 20; }, kLimit));
  ASSERT_TRUE(run.WaitUntilAsleep());
  run.Signal(SIGKILL);
  ASSERT_EQ(run.Wait(kLimit).killed_by, SIGKILL);
  lock.Release();

  std::vector<std::string> changed;
  ASSERT_TRUE(HoldsAPrefixOfTheChanges(before, Disk(), 10, 20, changed));
  ASSERT_GT(changed.size(), 700u);
  EXPECT_TRUE(LogNamesTheChanges(LoggedNames(dir_.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed, true));

  const RunResult back = Run({"--undo", "/L", "/Q"});
  EXPECT_EQ(back.exit_code, 0) << back.err;
  const std::string told = "ended without finishing: " + std::to_string(changed.size()) +
                           " users changed; kestran --undo takes it back\n";
  EXPECT_EQ(back.err.rfind("kestran: the run of ", 0), 0u) << back.err;
  EXPECT_NE(back.err.find(told), std::string::npos) << back.err;
  EXPECT_TRUE(Disk() == before);
  // The killed run's block is closed before the taking-back's own.
  const std::string log = dir_.Read("KESTRAN.LOG");
  const std::string closing = "The run ended without finishing; the changes above are those the journal and the user "
                              "file show.\r\n" + std::string(79, '-') + "\r\n" + std::to_string(changed.size()) +
                              " users were upgraded from Level 10 to 20 Security!\r\n" + std::string(79, '-') + "\r\n\r\n";
  EXPECT_NE(log.find(closing), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_EQ(LoggedNames(log, " was upgraded from 10 to 20.").size(), changed.size());
  // Told once: the journal now ends that run.
  EXPECT_EQ(Run({"/S=5", "/N=6", "/Q"}).err, "");
}

// A run killed at a moment of no wait, with lines still in its log's
// buffer: the next run adds to its block the changes the disk shows that the
// block lacks, so the block then names every change on disk.
TEST_F(TakingBack, TheNextRunCompletesAKilledRunsLogBlock) {
  const std::string before = UserFileOf(60000);
  dir_.Write("OVUSERS.DAT", before);
  KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  ASSERT_TRUE(WaitUntil([&] { return LevelOnDisk(dir_.PathOf("OVUSERS.DAT"), 30000) == 20 || run.Exited(); }, kLimit));
  run.Signal(SIGKILL);
  const RunResult killed = run.Wait(kLimit);
  if (killed.killed_by != SIGKILL) GTEST_SKIP() << "the run ended before the kill";
  std::vector<std::string> changed;
  ASSERT_TRUE(HoldsAPrefixOfTheChanges(before, Disk(), 10, 20, changed));

  const RunResult next = Run({"/S=5", "/N=6", "/Q"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_NE(next.err.find("ended without finishing: " + std::to_string(changed.size()) + " users changed"),
            std::string::npos)
      << next.err;
  EXPECT_TRUE(LogNamesTheChanges(LoggedNames(dir_.Read("KESTRAN.LOG"), " was upgraded from 10 to 20."), changed, true));
}

// Faults during a taking-back end it as they end a run (a record held past
// the time-out: run-time error 5; a termination request while it waits:
// 143), the journal still true: a second --undo finishes the job, and the
// file is as it was before the run.
TEST_F(TakingBack, AStoppedTakingBackIsFinishedByTheNext) {
  struct Fault {
    const char* what;
    int signal_number;  // sent once the taking-back waits; 0: none, it times out
    int exit_code;
  };
  const std::string before = UserFileOf(3000);
  for (const Fault& f : {Fault{"termination", SIGTERM, 143}, Fault{"time-out", 0, 5}}) {
    SCOPED_TRACE(f.what);
    WorkDir dir;
    dir.Write("OVUSERS.DAT", before);
    ASSERT_EQ(KestranProcess(dir.path(), {"/S=10", "/N=20", "/Q"}, BareStart()).Wait(kLimit).exit_code, 0);
    ByteLock lock(dir.PathOf("OVUSERS.DAT"), 2400 * kRecord, kRecord);
    ASSERT_TRUE(lock.held());
    KestranProcess back(dir.path(), {"--undo", "/Q"}, BareStart());
    ASSERT_TRUE(WaitUntil([&] { return LevelOnDisk(dir.PathOf("OVUSERS.DAT"), 2286) == 10 || back.Exited(); }, kLimit));
    if (f.signal_number != 0) {
      ASSERT_TRUE(back.WaitUntilAsleep());
      back.Signal(f.signal_number);
    }
    const RunResult stopped = back.Wait(kLimit);
    EXPECT_EQ(stopped.exit_code, f.exit_code) << stopped.err;
    lock.Release();
    EXPECT_EQ(LevelOnDisk(dir.PathOf("OVUSERS.DAT"), 2400), 20);
    const RunResult again = KestranProcess(dir.path(), {"--undo", "/Q"}, BareStart()).Wait(kLimit);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
  }
}

// The journal is opened as every file to write is: a FIFO planted in its
// place, or a link of another user's to a file of root's, is refused before
// anything changes, and nothing is written where the link points.
TEST_F(TakingBack, APlantedJournalStopsTheRunFirst) {
  struct Planted {
    const char* what;
    std::function<void(const WorkDir&)> plant;
    const char* line;
  };
  const std::vector<Planted> cases = {
      {"a FIFO", [](const WorkDir& d) { ASSERT_EQ(mkfifo(d.PathOf("OVUSERS.JNL").c_str(), 0666), 0); },
       "kestran: OVUSERS.JNL: refused: it is a FIFO, not a regular file\n"},
      {"a link of nobody's",
       [](const WorkDir& d) {
         d.Write("TARGET", "root's own");
         std::filesystem::create_symlink("TARGET", d.PathOf("OVUSERS.JNL"));
         ASSERT_EQ(lchown(d.PathOf("OVUSERS.JNL").c_str(), 65534, 65534), 0);
       },
       "kestran: OVUSERS.JNL: not followed: a link of nobody's to a file of root's\n"},
  };
  const std::string before = UserFileOf(30);
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    if (geteuid() != 0 && std::string(c.what) != "a FIFO") continue;
    WorkDir dir;
    dir.Write("OVUSERS.DAT", before);
    c.plant(dir);
    const RunResult r = KestranProcess(dir.path(), {"/S=10", "/N=20", "/L"}, BareStart()).Wait(kLimit);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.OutHas("An error occurred writing OVUSERS.JNL!")) << r.out;
    EXPECT_EQ(r.err, c.line);
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == before);
    EXPECT_EQ(dir.Read("KESTRAN.LOG"), "");
    if (dir.Exists("TARGET")) {
      EXPECT_EQ(dir.Read("TARGET"), "root's own");
    }
  }
}

}  // namespace
}  // namespace kestran::e2e
