// A switch file (/CmdLine=) that never ends, or never comes, or is far
// larger than the 255 characters of the command line can hold: the run
// reads only as far as anything can count, never waits past a termination
// request, and ends as a stopped run (not a failed read) when one comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 30;

class EndlessSwitchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = PlainUserFile({{"ADA", 10}, {"BOB", 3}, {"CY", 10}});
    dir_.Write("OVUSERS.DAT", users_);
  }
  WorkDir dir_;
  std::string users_;
};

// /dev/zero has no line end at all: each "line" of it is read no further
// than a device's bound, and once the command line is full the file is read
// no more. The run goes on with the switches typed.
TEST_F(EndlessSwitchFile, ADeviceThatNeverEndsIsReadOnlyAsFarAsItCanCount) {
  RunResult r = RunKestran(dir_.path(), {"/S=10", "/N=20", "/Q", "/CmdLine=\\dev\\zero"}, {}, kLimit);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(dir_.Read("OVUSERS.DAT") == Changed(users_, 10, 20));
}

// A FIFO that another program holds open and never writes: the read waits,
// and SIGTERM ends the run as a termination before the scan, with no
// run-time error and no entry in the error log.
TEST_F(EndlessSwitchFile, AFifoNobodyWritesGivesWayToATerminationRequest) {
  const std::string fifo = dir_.PathOf("ARGS.TXT");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // holds it open, writes nothing
  ASSERT_GE(writer, 0);
  KestranProcess run(dir_.path(), {"/S=10", "/N=20", "/CmdLine=ARGS.TXT"}, BareStart());
  ASSERT_TRUE(run.WaitUntilCatching(SIGTERM));
  ASSERT_TRUE(run.WaitUntilAsleep());
  run.Signal(SIGTERM);
  RunResult r = run.Wait(kLimit);
  close(writer);
  EXPECT_EQ(r.killed_by, 0);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out;
  EXPECT_EQ(r.err, "kestran: stopped by SIGTERM before the scan\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.PathOf("MORVETIX.ERR")));
  EXPECT_TRUE(dir_.Read("OVUSERS.DAT") == users_);
}

// 100 MB of switch lines: the run reads on only for the words that name
// what it dropped, and its memory stays far below the file's size.
TEST_F(EndlessSwitchFile, AHugeFileIsReadInBoundedMemory) {
  {
    std::string lines = "/S=10 /N=20 /Q\r\n";
    std::string chunk;
    for (int i = 0; i < 1 << 16; ++i) chunk += "/LOG=LOST.LOG\r\n";  // 15 bytes a line
    std::FILE* out = std::fopen(dir_.PathOf("ARGS.TXT").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(lines.data(), 1, lines.size(), out);
    for (std::size_t written = 0; written < (std::size_t{100} << 20); written += chunk.size()) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    std::fclose(out);
  }
  RunResult r = RunKestran(dir_.path(), {"/CmdLine=ARGS.TXT"}, {}, kLimit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(dir_.Read("OVUSERS.DAT") == Changed(users_, 10, 20));
  EXPECT_EQ(r.err.rfind("kestran: ARGS.TXT: did not fit into the 255 characters of the command line, dropped \"", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("...\"\n"), std::string::npos) << r.err;
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kilobytes at most of any run so far";
}

}  // namespace
}  // namespace kestran::e2e
