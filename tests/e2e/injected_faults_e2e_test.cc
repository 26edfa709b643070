// The built kestran under strace, with the system's answers to its calls on
// one file changed the way a file server or failing media changes them:
// EINTR for ever, a reason of each kind, a log that cannot be made durable
// or refuses a write for a moment, and a file system without locks. Each
// run ends as documented, names the system's reason, and leaves a log that
// names exactly the changes on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"
#include "system_call_trace.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 40;
constexpr double kLimit = 30;
const std::string kChangeTail = " was upgraded from 10 to 20.";

// Forty users, every fourth of level 10.
std::string Board() {
  std::vector<PlainUser> users;
  for (int i = 0; i < kUsers; ++i) users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(i % 4 ? 3 : 10)});
  return PlainUserFile(users);
}

// The process id of the program strace runs: its only child.
// kestran among strace's children (strace may start a short-lived probe of
// its own first): the one that runs the program.
pid_t KestranUnder(pid_t strace_pid) {
  std::ifstream children("/proc/" + std::to_string(strace_pid) + "/task/" + std::to_string(strace_pid) + "/children");
  std::error_code ignored;
  const auto kestran = std::filesystem::canonical(KESTRAN_BINARY, ignored);
  for (pid_t child = 0; children >> child;) {
    if (std::filesystem::canonical("/proc/" + std::to_string(child) + "/exe", ignored) == kestran) return child;
  }
  return 0;
}

class InjectedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceSupport support = CheckTracing();
    if (!support.usable) GTEST_SKIP() << support.reason;
    board_ = Board();
    dir_.Write("OVUSERS.DAT", board_);
  }

  // strace's arguments: the faults on the calls that touch `file`, then
  // kestran with its arguments.
  std::vector<std::string> Arguments(const std::string& file, const std::vector<std::string>& injections,
                                     const std::vector<std::string>& arguments = {"/S=10", "/N=20", "/L"},
                                     const std::string& trace = "/dev/null") const {
    // The path whole, as strace sees the program's descriptors.
    const std::string path = std::filesystem::canonical(dir_.path()).string() + "/" + file;
    std::vector<std::string> all = {"-qq", "-o", trace, "-P", path};
    for (const std::string& injection : injections) all.insert(all.end(), {"-e", "inject=" + injection});
    all.push_back(KESTRAN_BINARY);
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
  StartOptions Options() const {
    StartOptions options = BareStart();
    options.environment_changes.push_back("ASAN_OPTIONS=detect_leaks=0");
    return options;
  }
  RunResult Traced(const std::string& file, const std::vector<std::string>& injections) const {
    return Process(StracePath(), Arguments(file, injections), dir_.path(), Options()).Wait(kLimit);
  }

  // The file holds a prefix of the changes, and the log names them all.
  void ExpectLogIsDisk(const RunResult& r, bool log_whole = true) const {
    std::vector<std::string> changed;
    ASSERT_TRUE(HoldsAPrefixOfTheChanges(board_, dir_.Read("OVUSERS.DAT"), 10, 20, changed));
    EXPECT_TRUE(LogNamesTheChanges(LoggedNames(dir_.Read("KESTRAN.LOG"), kChangeTail), changed, log_whole))
        << r.out;
  }

  WorkDir dir_;
  std::string board_;
};

// A file server that answers EINTR every time: the call is made again a few
// times, then the interruption is the transfer's failure, and the run ends
// on it at once.
struct StormCase {
  const char* name;
  const char* file;
  const char* call;
  int exit_code;
  const char* line;
};

class EintrForEver : public InjectedFaults, public ::testing::WithParamInterface<StormCase> {};

TEST_P(EintrForEver, EndsWithTheTransfersError) {
  const StormCase& c = GetParam();
  RunResult r = Traced(c.file, {std::string(c.call) + ":error=EINTR"});
  ASSERT_FALSE(r.timed_out) << "the run hangs";
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  EXPECT_EQ(r.err, std::string(c.line) + "\n");
  ExpectLogIsDisk(r, std::string(c.file) != "KESTRAN.LOG");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EintrForEver,
    ::testing::Values(
        StormCase{"Reads", "OVUSERS.DAT", "pread64", 1,
                  "kestran: OVUSERS.DAT: cannot read record 1: Interrupted system call"},
        StormCase{"WriteBacks", "OVUSERS.DAT", "pwrite64", 1,
                  "kestran: OVUSERS.DAT: cannot write record 1: Interrupted system call"},
        StormCase{"TheSync", "OVUSERS.DAT", "fdatasync", 1,
                  "kestran: OVUSERS.DAT: cannot make the changes durable: Interrupted system call"},
        StormCase{"TheLogsWrites", "KESTRAN.LOG", "write", 0,
                  "kestran: KESTRAN.LOG: Interrupted system call; the log misses its header, all 10 changes and its "
                  "summary"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sync's failure is in the log's block, before its summary.
TEST_F(InjectedFaults, ASyncThatFailsIsToldInTheLog) {
  RunResult r = Traced("OVUSERS.DAT", {"fdatasync:error=EIO"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kestran: OVUSERS.DAT: cannot make the changes durable: Input/output error\n");
  const std::string log = dir_.Read("KESTRAN.LOG");
  EXPECT_NE(log.find("USER 36" + kChangeTail + "\r\nThe changes above may not all have reached the disk "
                                               "(Input/output error).\r\n" +
                     std::string(79, '-') + "\r\n10 users were upgraded from Level 10 to 20 Security!\r\n"),
            std::string::npos)
      << log;
}

// A termination request in the middle of an EINTR storm (each answer comes
// after a fifth of a second, so the retries would last over six seconds) is
// honoured at once: within the answer under way and the exit chain, well
// short of the storm's end even on a loaded machine.
TEST_F(InjectedFaults, ATerminationRequestEndsAnEintrStorm) {
  WorkDir scratch;
  const std::string trace = scratch.PathOf("trace");
  Process run(StracePath(),
              Arguments("OVUSERS.DAT", {"pread64:error=EINTR:delay_enter=200000"}, {"/S=10", "/N=20", "/L"}, trace),
              dir_.path(), Options());
  // The storm is under way once the trace holds a read it interrupted.
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(trace).find("EINTR (Interrupted system call) (INJECTED)") != std::string::npos; }, kLimit))
      << ReadWholeFile(trace);
  const pid_t kestran = KestranUnder(run.pid());
  ASSERT_NE(kestran, 0);
  const auto sent = std::chrono::steady_clock::now();
  kill(kestran, SIGTERM);
  RunResult r = run.Wait(kLimit);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 2.0);
  EXPECT_EQ(r.exit_code, 143) << r.out;
  EXPECT_EQ(r.err, "kestran: stopped by SIGTERM after 0 of 40 users, 0 changed\n");
  ExpectLogIsDisk(r);
  EXPECT_NE(dir_.Read("KESTRAN.LOG").find("Stopped after 0 of 40 users.\r\n"), std::string::npos);
}

// The system's reason for each failure, not the DOS code's text.
struct ReasonCase {
  const char* name;
  const char* injection;
  const char* line;
};

class Reasons : public InjectedFaults, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(Reasons, NameTheSystemsReason) {
  const ReasonCase& c = GetParam();
  RunResult r = Traced("OVUSERS.DAT", {c.injection});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, std::string(c.line) + "\n");
  ExpectLogIsDisk(r);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Reasons,
    ::testing::Values(
        ReasonCase{"ReadEIO", "pread64:error=EIO", "kestran: OVUSERS.DAT: cannot read record 1: Input/output error"},
        ReasonCase{"ReadETIMEDOUT", "pread64:error=ETIMEDOUT",
                   "kestran: OVUSERS.DAT: cannot read record 1: Connection timed out"},
        ReasonCase{"ReadEndingAtTheFilesEndEarly", "pread64:retval=0:when=1",
                   "kestran: OVUSERS.DAT: cannot read record 1: the read ended at byte 0, before the file's end at "
                   "byte 12600"},
        ReasonCase{"WriteEIO", "pwrite64:error=EIO:when=2",
                   "kestran: OVUSERS.DAT: cannot write record 5: Input/output error"},
        ReasonCase{"WriteENOSPC", "pwrite64:error=ENOSPC:when=2",
                   "kestran: OVUSERS.DAT: cannot write record 5: No space left on device"},
        ReasonCase{"WriteEDQUOT", "pwrite64:error=EDQUOT:when=2",
                   "kestran: OVUSERS.DAT: cannot write record 5: Disk quota exceeded"},
        ReasonCase{"WriteESTALE", "pwrite64:error=ESTALE:when=2",
                   "kestran: OVUSERS.DAT: cannot write record 5: Stale file handle"},
        // The first load's lock (the third fcntl on the file, after its flags
        // are read and set) fails: the lock is named, with the reason.
        ReasonCase{"LockEIO", "fcntl:error=EIO:when=3", "kestran: OVUSERS.DAT: cannot lock record 1: Input/output error"},
        ReasonCase{"LockENOMEM", "fcntl:error=ENOMEM:when=3",
                   "kestran: OVUSERS.DAT: cannot lock record 1: Cannot allocate memory"},
        ReasonCase{"LockEBADF", "fcntl:error=EBADF:when=3",
                   "kestran: OVUSERS.DAT: cannot lock record 1: Bad file descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

// The log's own troubles: a refused write is retried, a failed sync is told.
TEST_F(InjectedFaults, ALogWriteRefusedForAMomentIsRetried) {
  RunResult r = Traced("KESTRAN.LOG", {"write:error=EAGAIN:when=1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  ExpectLogIsDisk(r);
  EXPECT_NE(dir_.Read("KESTRAN.LOG").find("10 users were upgraded"), std::string::npos);
}

TEST_F(InjectedFaults, ALogThatCannotBeMadeDurableIsTold) {
  RunResult r = Traced("KESTRAN.LOG", {"fdatasync:error=EIO"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "kestran: KESTRAN.LOG: cannot make the log durable: Input/output error\n");
  ExpectLogIsDisk(r);
}

// A file system that keeps no locks: the run goes on, as on DOS without its
// sharing module, and standard error says once what that means: without
// record locks a board may lose updates; without the sharing lock alone the
// record locks still keep them.
struct NoLocksCase {
  const char* name;
  const char* injection;
  const char* reason;
};

class NoLocks : public InjectedFaults, public ::testing::WithParamInterface<NoLocksCase> {};

TEST_P(NoLocks, TheRunGoesOnAndSaysSo) {
  const NoLocksCase& c = GetParam();
  RunResult r = Traced("OVUSERS.DAT", {c.injection});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const bool sharing = std::string(c.injection).rfind("flock", 0) == 0;
  EXPECT_EQ(r.err, sharing ? "kestran: OVUSERS.DAT: the file system refuses sharing locks (" + std::string(c.reason) +
                                 "); the record locks keep a board's updates, but another KESTRAN run is not kept "
                                 "off the file\n"
                           : "kestran: OVUSERS.DAT: the file system refuses record locks (" + std::string(c.reason) +
                                 "); a board running beside KESTRAN may lose updates\n");
  EXPECT_EQ(dir_.Read("OVUSERS.DAT"), Changed(board_, 10, 20));
  ExpectLogIsDisk(r);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, NoLocks,
    ::testing::Values(NoLocksCase{"RecordLocksENOLCK", "fcntl:error=ENOLCK", "No locks available"},
                      NoLocksCase{"RecordLocksEOPNOTSUPP", "fcntl:error=EOPNOTSUPP", "Operation not supported"},
                      NoLocksCase{"RecordLocksENOSYS", "fcntl:error=ENOSYS", "Function not implemented"},
                      NoLocksCase{"RecordLocksEINVAL", "fcntl:error=EINVAL", "Invalid argument"},
                      NoLocksCase{"FlockEOPNOTSUPP", "flock:error=EOPNOTSUPP", "Operation not supported"},
                      NoLocksCase{"FlockENOLCK", "flock:error=ENOLCK", "No locks available"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::e2e
