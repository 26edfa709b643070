// A wait for another program never looks like a hang: with a record held for
// three seconds, a run on a real terminal says on row 5 what it waits for
// within a second and a half, and the words go when the wait ends; with no
// screen, standard error says it once. Where no screen shows and standard
// error is a terminal, a long run also tells how far it is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 1000;
constexpr int kHeldRecord = 500;  // in the third load, which begins at record 417
constexpr double kHeldSeconds = 3;
const std::string kWords = "Waiting for record 417, held by another program... (up to 5 s)";

std::string Board(const WorkDir& dir) {
  EXPECT_EQ(RunSampleTool(dir.path(), {"--force", "OVUSERS.DAT", std::to_string(kUsers), "1"}).exit_code, 0);
  return dir.Read("OVUSERS.DAT");
}

// Holds the record from now until `seconds` after `since`, then lets go.
void HoldUntil(ByteLock& lock, std::chrono::steady_clock::time_point since, double seconds) {
  std::this_thread::sleep_until(since + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(seconds)));
  lock.Release();
}

double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST_F(Terminal, AWaitForAHeldRecordShowsOnRowFiveAndGoesWhenItEnds) {
  const std::string before = Board(dir);
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), off_t{kHeldRecord} * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  // No keys can come: the closing wait does not hold the test up.
  Start("'" + std::string(KESTRAN_BINARY) + "' /S=10 /N=20 </dev/null; echo EXIT=$?; sleep 30");
  ASSERT_NE(WaitForChild(), 0);
  const auto started = std::chrono::steady_clock::now();

  const std::vector<std::string> waiting = Lines(CaptureWhen("Waiting for", 5));
  const double seen_after = SecondsSince(started);
  // The run reaches the held record within milliseconds of its start.
  EXPECT_LT(seen_after, 1.5) << "the wait showed only after " << seen_after << " s";
  EXPECT_EQ(waiting[4], std::string(40 - kWords.size() / 2 - 1, ' ') + kWords);
  EXPECT_TRUE(Has(waiting[6], "Checking Users with a Security Level of 10,")) << waiting[6];
  EXPECT_TRUE(Has(Lines(Capture(true))[4], "\x1b[5m")) << "the words blink, as the checking line does";

  HoldUntil(lock, started, kHeldSeconds);
  const std::vector<std::string> end = Lines(CaptureWhen("EXIT="));
  EXPECT_EQ(end[11], "EXIT=0");
  EXPECT_TRUE(Has(end[4], "1000 users were checked!")) << end[4];
  for (const std::string& line : end) EXPECT_FALSE(Has(line, "Waiting for")) << line;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
}

// On a pipe nothing is drawn: standard error says it once, and nothing of how
// far the run is lands in a file.
TEST(LongWaits, WithNoScreenStandardErrorSaysItOnce) {
  WorkDir dir;
  const std::string before = Board(dir);
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), off_t{kHeldRecord} * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  const auto started = std::chrono::steady_clock::now();
  KestranProcess run(dir.path(), {"/S=10", "/N=20"}, BareStart());
  HoldUntil(lock, started, kHeldSeconds);
  RunResult r = run.Wait(20);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "kestran: waiting for record 417, held by another program... (up to 5 s)\n");
  EXPECT_TRUE(r.OutHas("1000 users were checked!"));
  EXPECT_FALSE(r.OutHas("Waiting for"));
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
}

// "kestran ... | cat", TERM=dumb and a terminal too small: no screen, but
// standard error is the terminal, so the wait is told and, once the run has
// taken two seconds, how far it is.
struct NoScreen {
  const char* name;
  const char* before;  // put before the program
  const char* after;   // and after it
  int columns = 80, rows = 25;
};

void PrintTo(const NoScreen& c, std::ostream* out) { *out << c.name; }

class NoScreenAtATerminal : public Terminal, public ::testing::WithParamInterface<NoScreen> {};

TEST_P(NoScreenAtATerminal, StandardErrorIsToldOfTheWaitAndHowFarTheRunIs) {
  const NoScreen& c = GetParam();
  const std::string before = Board(dir);
  ByteLock lock(dir.PathOf("OVUSERS.DAT"), off_t{kHeldRecord} * kRecord, kRecord);
  ASSERT_TRUE(lock.held());
  Start(std::string(c.before) + "'" + KESTRAN_BINARY + "' /S=10 /N=20 </dev/null" + c.after +
            "; echo EXIT=$?; sleep 30",
        c.columns, c.rows);
  ASSERT_NE(WaitForChild(), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(Has(CaptureWhen("kestran: waiting for", 5),
                  "kestran: waiting for record 417, held by another program... (up to 5 s)"));
  HoldUntil(lock, started, kHeldSeconds);
  const std::string end = CaptureWhen("EXIT=");
  EXPECT_TRUE(Has(end, "kestran: 624 of 1000 users checked, ")) << end;
  EXPECT_TRUE(Has(end, "1000 users were checked!")) << end;
  EXPECT_TRUE(Has(end, "EXIT=0")) << end;
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
}

INSTANTIATE_TEST_SUITE_P(Ways, NoScreenAtATerminal,
                         ::testing::Values(NoScreen{"a_pipe", "", " | cat"},
                                           NoScreen{"TERM_dumb", "TERM=dumb ", ""},
                                           NoScreen{"a_terminal_too_small", "", "", 100, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::e2e
