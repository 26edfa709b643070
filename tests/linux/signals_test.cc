#include "linux/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "linux/system_clock.h"

#include "dosrt/termination.h"

namespace kestran::linux {
namespace {

class SignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSignalHandlers();
    dosrt::ClearTermination();
  }
  void TearDown() override { dosrt::ClearTermination(); }
};

TEST_F(SignalsTest, TerminationRequestsAreOnlyNoted) {
  for (int s : {SIGTERM, SIGHUP, SIGINT}) {
    dosrt::ClearTermination();
    ASSERT_EQ(std::raise(s), 0);
    EXPECT_EQ(dosrt::PendingTermination(), s);  // and the process is still here
  }
}

// Without SA_RESTART a sleep or a blocking read returns early, so the
// program gets to look at the request.
TEST_F(SignalsTest, TerminationHandlersDoNotRestartCalls) {
  for (int s : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction action {};
    ASSERT_EQ(sigaction(s, nullptr, &action), 0);
    EXPECT_EQ(action.sa_flags & SA_RESTART, 0) << s;
  }
}

// What nohup or a background job set up stands: the run is not ended by it.
TEST_F(SignalsTest, ASignalIgnoredAtStartStaysIgnored) {
  for (int s : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction ours {}, ignore {}, after {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(s, &ignore, &ours), 0);
    InstallSignalHandlers();
    ASSERT_EQ(sigaction(s, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << s;
    ASSERT_EQ(std::raise(s), 0);
    EXPECT_EQ(dosrt::PendingTermination(), 0) << s;
    ASSERT_EQ(sigaction(s, &ours, nullptr), 0);
  }
}

TEST_F(SignalsTest, CrashHandlersRunOnTheirOwnStack) {
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    struct sigaction action {};
    ASSERT_EQ(sigaction(s, nullptr, &action), 0);
    EXPECT_NE(action.sa_flags & SA_ONSTACK, 0) << s;
    EXPECT_NE(action.sa_flags & SA_SIGINFO, 0) << s;
  }
  stack_t stack{};
  ASSERT_EQ(sigaltstack(nullptr, &stack), 0);
  EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(stack.ss_size, 64u * 1024u);
}

TEST_F(SignalsTest, ABrokenPipeDoesNotEndTheProgram) {
  ASSERT_EQ(std::raise(SIGPIPE), 0);
  EXPECT_EQ(dosrt::PendingTermination(), 0);
}

// A wait gives way to a termination request within 50 ms, whether the
// request comes during it or came just before it began.
TEST_F(SignalsTest, AWaitGivesWayToATerminationRequestAtOnce) {
  SystemClock clock;
  const std::uint64_t start = clock.MonotonicNanoseconds();
  std::thread requester([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dosrt::RequestTermination(SIGTERM);  // noted, as the handler notes it, with no signal
  });
  clock.Sleep(3000);
  requester.join();
  const std::uint64_t waited = clock.MonotonicNanoseconds() - start;
  EXPECT_LT(waited, 300'000'000u);
  EXPECT_GE(waited, 100'000'000u);

  const std::uint64_t again = clock.MonotonicNanoseconds();
  clock.Sleep(3000);
  EXPECT_LT(clock.MonotonicNanoseconds() - again, 50'000'000u);
}

}  // namespace
}  // namespace kestran::linux
