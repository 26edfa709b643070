// kestran on a file server that fails: the faulty file system mounted in a
// temporary directory answers reads, writes, syncs and locks as a share or a
// failing disk does (EINTR for ever, torn writes, a write-back cache that
// loses its pages, no locks, the system's errnos), and another program
// shortens the user file during the run. Whatever happens, the run ends by
// itself or when asked to, the file never changes size because of it, the
// change log names exactly what is on disk, and standard error gives the
// system's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "rigs.h"
#include "run_kestran.h"
#include "run_model.h"

namespace kestran::e2e {
namespace {

// The records of one load of the user file (65520 bytes of 315-byte records),
// and of the most loads whose write-backs a quick run writes in one batch:
// those one lock covers (512 KB). A board of a few loads is one batch.
constexpr std::size_t kLoadRecords = 208;
constexpr std::size_t kBatchRecords = 8 * kLoadRecords;

constexpr double kLimit = 15;  // seconds a run may take
const std::string kChangeTail = " was upgraded from 10 to 20.";

// Users "USER 0" to "USER n-1"; every third one, from the first, of level 10.
std::string Users(int n) {
  std::vector<PlainUser> users;
  for (int i = 0; i < n; ++i) {
    users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : 1 + i % 7)});
  }
  return PlainUserFile(users);
}

std::vector<std::string> NamesAt(const std::string& file, std::int16_t level) {
  std::vector<std::string> names;
  for (std::size_t r = 0; r < file.size() / kRecord; ++r) {
    if (LevelOf(file, r) == level) names.push_back(NameOf(file, r));
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// How many times `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The log's blocks, each from its empty first line to its closing rule.
std::vector<std::vector<std::string>> LogBlocks(const std::string& log) {
  std::vector<std::vector<std::string>> blocks;
  for (const std::string& line : CrLfLines(log)) {
    if (line.empty()) blocks.emplace_back();
    if (!blocks.empty()) blocks.back().push_back(line);
  }
  return blocks;
}

class FileServerEndToEnd : public ::testing::Test {
 protected:
  // Mounts the file server with a board of `users` in it; false (and the
  // reason in why_not) where no FUSE mount can be had.
  bool Mount(const FileServer::Options& options = {}, int users = 300) {
    server_ = std::make_unique<FileServer>(options);
    if (!server_->mounted()) return false;
    board_ = Users(users);
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    return true;
  }
  std::string why_not() const { return server_->why_not(); }
  std::string Backing(const std::string& name) const { return server_->backing() + "/" + name; }
  std::string Disk() const { return ReadWholeFile(Backing("OVUSERS.DAT")); }
  std::string Log() const { return ReadWholeFile(Backing("KESTRAN.LOG")); }

  RunResult Run(const std::vector<std::string>& arguments, double limit = kLimit,
                const std::vector<std::string>& environment = {}) const {
    StartOptions options = BareStart();
    options.environment_changes.insert(options.environment_changes.end(), environment.begin(), environment.end());
    return KestranProcess(server_->mount(), arguments, options).Wait(limit);
  }

  // The run ended by itself, the file holds a prefix of its changes (or,
  // where a write of a load's batch failed, the writes of the batch that
  // went too) and nothing torn, and the log names exactly those (or a first part of them,
  // where the log's own writes were made to fail).
  void ExpectLogIsDisk(const RunResult& r, std::int16_t to, bool log_may_lack, const std::string& what) const {
    ASSERT_FALSE(r.timed_out) << what << ": the run did not end";
    ASSERT_EQ(r.killed_by, 0) << what;
    std::vector<std::string> changed;
    ASSERT_TRUE(HoldsAPrefixOfTheChanges(board_, Disk(), 10, to, changed, kBatchRecords)) << what;
    const std::string tail = " was upgraded from 10 to " + std::to_string(to) + ".";
    EXPECT_TRUE(LogNamesTheChanges(LoggedNames(Log(), tail), changed, !log_may_lack)) << what;
    EXPECT_FALSE(r.OutHas("Unknown error")) << what << r.out;
  }

  std::unique_ptr<FileServer> server_;
  std::string board_;
};

// A file server that answers EINTR to every call of one kind: the retries
// end, and the run with them, on its own.
class InterruptedForEver : public FileServerEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(InterruptedForEver, TheRunStillEnds) {
  if (!Mount()) GTEST_SKIP() << why_not();
  const char* rule = GetParam();
  server_->Faults(std::string(rule) + "\n");
  const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"}, 6);
  server_->Faults("");
  ExpectLogIsDisk(r, 20, std::strstr(rule, "KESTRAN.LOG") != nullptr, rule);
}

INSTANTIATE_TEST_SUITE_P(FileServer, InterruptedForEver,
                         ::testing::Values("read OVUSERS.DAT EINTR", "write OVUSERS.DAT EINTR",
                                           "fsync OVUSERS.DAT EINTR", "write KESTRAN.LOG EINTR"));

// The same storm from a slow server, and a termination request during it:
// the run ends at once as a stopped run, not after the retries.
TEST_F(FileServerEndToEnd, InterruptedForEverATerminationRequestEndsTheRun) {
  if (!Mount({}, 1000)) GTEST_SKIP() << why_not();
  // The first three loads are read (their reads the server's first four),
  // and their write-backs go in one batch (room for two loads' is full);
  // the fourth never; each EINTR takes 200 ms, so the retries would last
  // seconds.
  server_->Faults("read OVUSERS.DAT EINTR~200@5+\n");
  KestranProcess run(server_->mount(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  ASSERT_TRUE(run.WaitUntilCatching(SIGTERM));
  ASSERT_TRUE(WaitUntil([&] { return LevelOf(Disk(), 621) == 20; }));
  run.Signal(SIGTERM);
  const double sent = run.SecondsSinceStart();
  const RunResult r = run.Wait(sent + 2);
  server_->Faults("");
  ASSERT_FALSE(r.timed_out) << "SIGTERM was not honoured within 2 s";
  EXPECT_EQ(r.exit_code, 143);
  EXPECT_NE(r.err.find("kestran: stopped by SIGTERM after "), std::string::npos) << r.err;
  ExpectLogIsDisk(r, 20, false, "EINTR storm and SIGTERM");
}

// A write-back that the file system takes in part and then fails, and one
// it takes whole but reports failed: the level on disk is the old one or the
// new one, never a byte of each, and the log names it exactly when it is the
// new one.
// On a server that answers many calls at once, a quick run hands it each
// load's write-backs together: it has several in hand at once, where one
// by one it never has more than one. Each write's own result is taken: one
// that fails ends the run, and those of its batch that went are on the
// file and in the log.
TEST_F(FileServerEndToEnd, ALoadsWriteBacksAreInTheServersHandsAtOnce) {
  if (!Mount({.threads = 16})) GTEST_SKIP() << why_not();
  const auto ring_offered = [&] {
    const RunResult r = Run({"--version"});
    return r.OutHas("(writes: io_uring");
  };
  const bool ring = ring_offered();
  // One by one first: the server keeps the most writes it had in hand at
  // any time since it started.
  for (const bool one_by_one : {true, false}) {
    const std::string what = one_by_one ? "one by one" : "the ring";
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults("write OVUSERS.DAT late~10\n");
    const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"}, kLimit,
                            one_by_one ? std::vector<std::string>{"KESTRAN_WRITES=one-by-one"} : std::vector<std::string>{});
    const int peak = server_->PeakWrites();
    server_->Faults("");
    EXPECT_EQ(r.exit_code, 0) << what << r.err;
    ExpectLogIsDisk(r, 20, false, what);
    if (ring && !one_by_one) {
      EXPECT_GT(peak, 1) << what;
    } else {
      EXPECT_EQ(peak, 1) << what;
    }
  }
  // The fifth write-back of the first load fails; the others of its batch
  // go, and are counted and logged; the run ends on the one that failed.
  WriteWholeFile(Backing("OVUSERS.DAT"), board_);
  std::filesystem::remove(Backing("KESTRAN.LOG"));
  server_->Faults("write OVUSERS.DAT EIO~20@5\n");
  const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
  server_->Faults("");
  EXPECT_EQ(r.exit_code, 1);
  ExpectLogIsDisk(r, 20, false, "a failed write of the batch");
  EXPECT_NE(r.err.find("cannot write record"), std::string::npos) << r.err;
  std::vector<std::string> changed;
  ASSERT_TRUE(HoldsAPrefixOfTheChanges(board_, Disk(), 10, 20, changed, kBatchRecords));
  if (ring) {
    EXPECT_GT(changed.size(), 4u) << "the writes of the batch after the failed one went";
  }
}

// A quick --undo on the same slow server: its take-backs of a load are in
// the server's hands together through the ring, and one by one it never
// has more than one (the runs it takes back write one by one, so the most
// the server had in hand is the taking-back's). A take-back of the batch
// that fails ends it, those of its batch that went are taken and logged,
// and the next --undo finishes the job.
TEST_F(FileServerEndToEnd, AQuickTakingBacksTakeBacksAreInTheServersHandsAtOnce) {
  if (!Mount({.threads = 16})) GTEST_SKIP() << why_not();
  const bool ring = Run({"--version"}).OutHas("(writes: io_uring");
  const std::vector<std::string> one_by_one = {"KESTRAN_WRITES=one-by-one"};
  for (const bool alone : {true, false}) {
    const std::string what = alone ? "one by one" : "the ring";
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults("write OVUSERS.DAT late~10\n");
    ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}, kLimit, one_by_one).exit_code, 0) << what;
    const RunResult back = Run({"--undo", "/L", "/Q"}, kLimit, alone ? one_by_one : std::vector<std::string>{});
    const int peak = server_->PeakWrites();
    server_->Faults("");
    EXPECT_EQ(back.exit_code, 0) << what << back.err;
    EXPECT_TRUE(Disk() == board_) << what;
    EXPECT_EQ(Occurrences(Log(), " was downgraded from 20 to 10.\r\n"), NamesAt(board_, 10).size()) << what;
    if (ring && !alone) {
      EXPECT_GT(peak, 1) << what;
    } else {
      EXPECT_EQ(peak, 1) << what;
    }
  }
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}).exit_code, 0);
  const std::string changed = Disk();
  std::filesystem::remove(Backing("KESTRAN.LOG"));
  // The fifth write the server takes fails (through the ring, whichever
  // of the batch comes fifth).
  server_->Faults("write OVUSERS.DAT EIO~20@5\n");
  const RunResult failed = Run({"--undo", "/L", "/Q"});
  server_->Faults("");
  EXPECT_EQ(failed.exit_code, 1);
  const std::string words = "kestran: OVUSERS.DAT: cannot write record ";
  const std::size_t at = failed.err.find(words);
  ASSERT_NE(at, std::string::npos) << failed.err;
  const long record = std::atol(failed.err.c_str() + at + words.size());
  EXPECT_NE(failed.err.find(": Input/output error", at), std::string::npos) << failed.err;
  const std::string after = Disk();
  ASSERT_GT(record, 0);
  EXPECT_EQ(LevelOf(after, static_cast<std::size_t>(record - 1)), 20) << "the failed one's level as it was";
  std::size_t back = 0;
  for (std::size_t r = 0; r < after.size() / kRecord; ++r) back += LevelOf(changed, r) == 20 && LevelOf(after, r) == 10;
  EXPECT_EQ(Occurrences(Log(), " was downgraded from 20 to 10.\r\n"), back);
  if (ring) {
    EXPECT_GT(back, 3u) << "the take-backs of the batch after the failed one went";
  }
  const RunResult again = Run({"--undo", "/Q"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(Disk() == board_);
}

// A run on the full screen, which beside a disk writes each change as it
// goes, hands a file server each load's write-backs together too, and
// every change is on the file and in the log.
TEST_F(FileServerEndToEnd, AFullScreenRunHandsTheServerALoadsWriteBacksAtOnce) {
  if (!Mount({.threads = 16})) GTEST_SKIP() << why_not();
  const bool ring = Run({"--version"}).OutHas("(writes: io_uring");
  WriteWholeFile(Backing("OVUSERS.DAT"), board_);
  std::filesystem::remove(Backing("KESTRAN.LOG"));
  server_->Faults("write OVUSERS.DAT late~10\n");
  const RunResult r = Run({"/S=10", "/N=20", "/L"});
  const int peak = server_->PeakWrites();
  server_->Faults("");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectLogIsDisk(r, 20, false, "the full screen");
  EXPECT_EQ(CountLevel(Disk(), 20), CountLevel(board_, 10) + CountLevel(board_, 20));
  if (ring) {
    EXPECT_GT(peak, 1);
  } else {
    EXPECT_EQ(peak, 1);
  }
}

TEST_F(FileServerEndToEnd, AWriteBackThatFailsPartWayIsWholeOrNotAtAll) {
  if (!Mount()) GTEST_SKIP() << why_not();
  for (const char* rule : {"write OVUSERS.DAT torn:115@1", "write OVUSERS.DAT written@1"}) {
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults(std::string(rule) + "\n");
    const RunResult r = Run({"/S=10", "/N=300", "/L", "/Q"});
    server_->Faults("");
    EXPECT_TRUE(LevelOf(Disk(), 0) == 10 || LevelOf(Disk(), 0) == 300) << rule << ": level " << LevelOf(Disk(), 0);
    ExpectLogIsDisk(r, 300, false, rule);
  }
}

// A write-back taken in part whose rest fails, and then the write that puts
// the old level back: tried again until it goes, the level is the old one;
// when it never goes, the level left, neither old nor new, is named with its
// bytes on standard error and in the log.
TEST_F(FileServerEndToEnd, AFailedRestoreIsTriedAgainAndALevelLeftHalfWayIsNamed) {
  if (!Mount()) GTEST_SKIP() << why_not();
  const struct {
    const char* rules;
    bool restored;
  } kCases[] = {
      {"write OVUSERS.DAT short:1@1\nwrite OVUSERS.DAT EIO@2\nwrite OVUSERS.DAT EIO@3\n", true},
      {"write OVUSERS.DAT short:1@1\nwrite OVUSERS.DAT EIO@2+\n", false},
  };
  for (const auto& c : kCases) {
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults(c.rules);
    const RunResult r = Run({"/S=10", "/N=276", "/L", "/Q"});
    server_->Faults("");
    ASSERT_FALSE(r.timed_out) << c.rules;
    EXPECT_EQ(r.exit_code, 1) << c.rules;
    const std::string disk = Disk();
    EXPECT_NE(r.err.find("cannot write record 1"), std::string::npos) << c.rules << r.err;
    const std::string left = "record 1 (USER 0) is left with the level bytes 14 00, neither 10 nor 276";
    if (c.restored) {
      EXPECT_EQ(LevelOf(disk, 0), 10) << c.rules;
      EXPECT_EQ(r.err.find("is left with"), std::string::npos) << c.rules << r.err;
      EXPECT_EQ(Log().find("is left with"), std::string::npos) << c.rules;
    } else {
      EXPECT_EQ(LevelOf(disk, 0), 0x14) << c.rules;
      EXPECT_NE(r.err.find(left), std::string::npos) << c.rules << r.err;
      EXPECT_NE(Log().find(left), std::string::npos) << c.rules << Log();
    }
  }
}

// A share whose cache takes the page writes and loses them at the sync: the
// log's block says, before its summary, that the changes above may not all
// be on disk and why, and standard error says so too.
TEST_F(FileServerEndToEnd, ASyncThatFailsIsToldInTheLog) {
  if (!Mount()) GTEST_SKIP() << why_not();
  for (const char* error : {"EIO", "ENOSPC"}) {
    const std::string reason = std::strerror(ErrnoNamed(error));
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults(std::string("writeback OVUSERS.DAT ") + error + "\n");
    const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
    server_->Faults("");
    ASSERT_FALSE(r.timed_out) << error;
    EXPECT_NE(r.err.find(reason), std::string::npos) << error << ": " << r.err;
    const auto blocks = LogBlocks(Log());
    ASSERT_EQ(blocks.size(), 1u) << error;
    const auto& block = blocks[0];
    // The first rule after the date's line of '=' opens the summary.
    const auto summary = std::find(block.begin() + 3, block.end(), std::string(79, '-'));
    ASSERT_NE(summary, block.end()) << error;
    const std::string before_summary = *(summary - 1);
    EXPECT_EQ(before_summary.find(kChangeTail), std::string::npos)
        << error << ": the block goes from its changes straight to its summary";
    EXPECT_NE(before_summary.find(reason), std::string::npos) << error << ": " << before_summary;
  }
}

// flock refused by the share: a second run a second after the first is let
// in (the record locks keep the user file right), and its log block goes
// after the first run's, not over it.
TEST_F(FileServerEndToEnd, WithoutFlockTwoRunsAppendToTheLog) {
  if (!Mount({.lock_error = "", .flock_error = "EOPNOTSUPP"})) GTEST_SKIP() << why_not();
  ByteLock lock(server_->mount() + "/OVUSERS.DAT", 250 * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  KestranProcess first(server_->mount(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  ASSERT_TRUE(first.WaitUntilAsleep());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  KestranProcess second(server_->mount(), {"/S=10", "/N=20", "/L", "/Q"}, BareStart());
  ASSERT_TRUE(second.WaitUntilAsleep());
  lock.Release();
  const RunResult a = first.Wait(kLimit), b = second.Wait(kLimit);
  EXPECT_EQ(a.exit_code, 0) << a.out;
  EXPECT_EQ(b.exit_code, 0) << b.out;
  EXPECT_EQ(Disk(), Changed(board_, 10, 20));
  const auto blocks = LogBlocks(Log());
  ASSERT_EQ(blocks.size(), 2u) << "one run's block was written over the other's:\n" << Log().substr(0, 300);
  std::vector<std::string> logged;
  for (const auto& block : blocks) {
    EXPECT_EQ(block.back(), std::string(79, '-'));
    for (const std::string& line : block) {
      if (line.size() > kChangeTail.size() && line.ends_with(kChangeTail)) {
        logged.push_back(line.substr(0, line.size() - kChangeTail.size()));
      }
    }
  }
  // Every change once, by one run or the other.
  EXPECT_EQ(Sorted(logged), Sorted(NamesAt(board_, 10)));
}

// Locks the file system refuses: the run goes on as without them, and says
// once on standard error what that costs: record locks refused, a board
// beside it may lose updates; only the sharing lock (flock) refused, the
// record locks still keep the board's updates.
struct RefusedLocks {
  const char* name;
  FileServer::Options options;
  const char* reason;  // the text in the line, "" where only its ends are fixed
};

class LocksRefused : public FileServerEndToEnd, public ::testing::WithParamInterface<RefusedLocks> {};

TEST_P(LocksRefused, TheRunGoesOnAndSaysSoOnce) {
  if (!Mount(GetParam().options)) GTEST_SKIP() << why_not();
  const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Disk(), Changed(board_, 10, 20));
  EXPECT_EQ(Sorted(LoggedNames(Log(), kChangeTail)), Sorted(NamesAt(board_, 10)));
  const bool records = GetParam().options.flock_error.empty();
  const std::string warning_end =
      records ? "); a board running beside KESTRAN may lose updates\n"
              : "); the record locks keep a board's updates, but another KESTRAN run is not kept off the file\n";
  EXPECT_EQ(Occurrences(r.err, warning_end), 1u) << r.err;
  const std::string start =
      std::string("kestran: OVUSERS.DAT: the file system refuses ") + (records ? "record" : "sharing") + " locks (";
  EXPECT_EQ(Occurrences(r.err, start), 1u) << r.err;
  if (*GetParam().reason != '\0') {
    EXPECT_NE(r.err.find(start + GetParam().reason + warning_end), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileServer, LocksRefused,
    ::testing::Values(RefusedLocks{"RecordLocksNotSupported", {"EOPNOTSUPP", ""}, "Operation not supported"},
                      RefusedLocks{"RecordLocksNoLocksAvailable", {"ENOLCK", ""}, ""},
                      RefusedLocks{"RecordLocksInvalid", {"EINVAL", ""}, ""},
                      RefusedLocks{"RecordLocksNotImplemented", {"ENOSYS", ""}, ""},
                      RefusedLocks{"FlockNotSupported", {"", "EOPNOTSUPP"}, ""},
                      RefusedLocks{"FlockNoLocksAvailable", {"", "ENOLCK"}, ""}),
    [](const ::testing::TestParamInfo<RefusedLocks>& info) { return std::string(info.param.name); });

// A read or a write-back that fails: standard error names the system's
// reason, so a full disk can be told from a bad one.
TEST_F(FileServerEndToEnd, AFailedTransferNamesTheSystemsReason) {
  if (!Mount()) GTEST_SKIP() << why_not();
  for (const char* operation : {"read", "write"}) {
    for (const char* error : {"EIO", "ENOSPC", "EDQUOT", "ESTALE", "ETIMEDOUT"}) {
      const std::string what = std::string(operation) + " " + error;
      WriteWholeFile(Backing("OVUSERS.DAT"), board_);
      std::filesystem::remove(Backing("KESTRAN.LOG"));
      server_->Faults(std::string(operation) + " OVUSERS.DAT " + error + "@1\n");
      const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
      server_->Faults("");
      EXPECT_EQ(r.exit_code, 1) << what << r.out;
      const std::string line = std::string("kestran: OVUSERS.DAT: cannot ") + operation + " record ";
      const std::size_t at = r.err.find(line);
      ASSERT_NE(at, std::string::npos) << what << ": " << r.err;
      const std::string reason = std::string(": ") + std::strerror(ErrnoNamed(error)) + "\n";
      EXPECT_NE(r.err.find(reason, at), std::string::npos) << what << ": " << r.err;
      ExpectLogIsDisk(r, 20, false, what);
    }
  }
}

// A read that ends early though the file did not shrink: an error with a
// plain reason, not an unknown one.
TEST_F(FileServerEndToEnd, AReadThatEndsEarlyIsAPlainError) {
  if (!Mount()) GTEST_SKIP() << why_not();
  server_->Faults("read OVUSERS.DAT eof@1\n");
  const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.err.find("kestran: OVUSERS.DAT: cannot read record "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Unknown error"), std::string::npos) << r.err;
  ExpectLogIsDisk(r, 20, false, "read eof");
}

// Short reads and writes, every one of them: the run ends on a documented
// screen, nothing torn, the log the disk.
TEST_F(FileServerEndToEnd, ShortTransfersLeaveNothingTorn) {
  if (!Mount()) GTEST_SKIP() << why_not();
  for (const char* rule : {"read OVUSERS.DAT short", "write OVUSERS.DAT short", "write KESTRAN.LOG short"}) {
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults(std::string(rule) + "\n");
    const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
    server_->Faults("");
    ExpectLogIsDisk(r, 20, std::strstr(rule, "KESTRAN.LOG") != nullptr, rule);
  }
}

// The change log's own faults: a failed sync is told on standard error (the
// run itself succeeded), and a write answered EAGAIN once is retried, not
// dropped.
// The log's writes fail, every one of them or one in the middle: standard
// error counts as missing exactly the changes whose lines the log does not
// hold whole, those that straddle a failed write and one that went
// included.
TEST_F(FileServerEndToEnd, TheLogsLostChangesAreCountedAsTheDiskHoldsThem) {
  if (!Mount({}, 15000)) GTEST_SKIP() << why_not();  // 5000 changes, three of the log's writes
  const std::size_t changes = NamesAt(board_, 10).size();
  for (const char* rule : {"write KESTRAN.LOG EIO", "write KESTRAN.LOG EIO@2", "write KESTRAN.LOG EIO@2+"}) {
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    std::filesystem::remove(Backing("KESTRAN.LOG"));
    server_->Faults(std::string(rule) + "\n");
    const RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
    server_->Faults("");
    ASSERT_FALSE(r.timed_out) << rule;
    // A line cut at its start by a lost write still ends as a change's line:
    // only a user's whole name makes it whole.
    const std::vector<std::string> names = NamesAt(board_, 10);
    std::size_t whole = 0;
    for (const std::string& name : LoggedNames(Log(), kChangeTail)) {
      whole += std::find(names.begin(), names.end(), name) != names.end() ? 1 : 0;
    }
    const std::size_t missing = changes - whole;
    const std::string words = " " + std::to_string(missing) + " change";
    EXPECT_NE(r.err.find(words), std::string::npos) << rule << ": " << whole << " whole lines; " << r.err;
  }
}

// What the log's block says where the disk holds it so: after a fragment an
// earlier run's failed write left, the block starts on a line of its own;
// a read or write error of the user file ends the block with how far the
// scan came and why, and the summary; a failed sync with no change made
// claims no changes that may be lost.
TEST_F(FileServerEndToEnd, TheLogsBlockSaysWhatTheDiskHolds) {
  if (!Mount()) GTEST_SKIP() << why_not();
  const struct {
    const char* what;
    const char* rules;
    std::vector<std::string> arguments;
    const char* ends_with;  // the block's line before its summary
  } kCases[] = {
      {"a fragment before", "", {"/S=10", "/N=20", "/L", "/Q"}, "USER 297 was upgraded from 10 to 20."},
      {"a write error", "write OVUSERS.DAT EIO@3\n", {"/S=10", "/N=20", "/L", "/Q"},
       "Stopped after 6 of 300 users: OVUSERS.DAT: cannot write record 7: Input/output error."},
      {"a read error", "read OVUSERS.DAT EIO@2\n", {"/S=10", "/N=20", "/L", "/Q"},
       "Stopped after 208 of 300 users: OVUSERS.DAT: cannot read record 209: Input/output error."},
      {"a failed sync and no change", "fsync OVUSERS.DAT EIO\n", {"/S=99", "/N=20", "/L", "/Q"},
       "==============================================================================="},
  };
  for (const auto& c : kCases) {
    WriteWholeFile(Backing("OVUSERS.DAT"), board_);
    WriteWholeFile(Backing("KESTRAN.LOG"), "an earlier line\r\nUSER 12 was up");
    server_->Faults(c.rules);
    const RunResult r = Run(c.arguments);
    server_->Faults("");
    ASSERT_FALSE(r.timed_out) << c.what;
    const std::vector<std::string> lines = CrLfLines(Log());
    if (lines.size() < 9) {
      ADD_FAILURE() << c.what << ": no whole block\n" << Log();
      continue;
    }
    EXPECT_EQ(lines[1], "USER 12 was up") << c.what;
    EXPECT_EQ(lines[2], "") << c.what << ": the block starts on a line of its own";
    EXPECT_EQ(lines[4], std::string(79, '=')) << c.what;
    // The summary runs from the rule before the last one.
    std::size_t summary = lines.size() - 2;
    while (summary > 5 && lines[summary] != std::string(79, '-')) --summary;
    EXPECT_EQ(lines[summary - 1], c.ends_with) << c.what << "\n" << Log();
    EXPECT_EQ(lines[summary], std::string(79, '-')) << c.what;
    EXPECT_EQ(lines.back(), std::string(79, '-')) << c.what;
  }
}

TEST_F(FileServerEndToEnd, LogFailuresAreHeardOfAndRetried) {
  if (!Mount()) GTEST_SKIP() << why_not();
  server_->Faults("fsync KESTRAN.LOG EIO\n");
  RunResult r = Run({"/S=10", "/N=20", "/L", "/Q"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.err.find("kestran: KESTRAN.LOG: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;

  WriteWholeFile(Backing("OVUSERS.DAT"), board_);
  std::filesystem::remove(Backing("KESTRAN.LOG"));
  server_->Faults("write KESTRAN.LOG EAGAIN@1\n");
  r = Run({"/S=10", "/N=20", "/L", "/Q"});
  server_->Faults("");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LoggedNames(Log(), kChangeTail), NamesAt(board_, 10));
  const auto blocks = LogBlocks(Log());
  ASSERT_EQ(blocks.size(), 1u) << Log();
  EXPECT_NE(blocks[0][blocks[0].size() - 2].find("Run Time: "), std::string::npos);
}

}  // namespace
}  // namespace kestran::e2e
