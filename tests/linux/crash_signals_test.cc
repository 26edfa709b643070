// Crash signals end the program as fatal run-time errors: the error trap
// writes its entry and the process ends with the error's code.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "dosrt/runtime.h"
#include "errtrap/error_trap.h"
#include "errtrap/error_trap_start.h"
#include "fakes/test_services.h"
#include "linux/signals.h"
#include "screen/console.h"
#include "screen/toolkit.h"

namespace kestran::errtrap {
namespace {

void StartProgram() {
  testing_errtrap::StartAsFarAsTheErrorTrap();
  linux::InstallSignalHandlers();
}

dosrt::ExitHook crashing_hook;
int second_signal = 0;

// A handler newer than the trap that crashes itself.
void CrashingHandler() {
  crashing_hook.HandOn();
  std::raise(second_signal);
}

struct CrashCase {
  const char* name;
  int signal_number;
  int code;
};

class CrashSignalDeathTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  fakes::TestServices sys;
};

TEST_P(CrashSignalDeathTest, CrashIsAFatalErrorWithAnEntry) {
  const CrashCase c = GetParam();
  EXPECT_EXIT(
      {
        StartProgram();
        std::raise(c.signal_number);
      },
      ::testing::ExitedWithCode(c.code), "");
  std::string log = sys.dir.Read("MORVETIX.ERR");
  std::string code = std::to_string(c.code);
  EXPECT_EQ(log.substr(0, 10), "\r\nkestran ");
  EXPECT_NE(log.find("\r\n           Runtime error " + code + " at location "), std::string::npos);
  EXPECT_NE(log.find("\r\n           FATAL ERROR: " +
                     std::string(c.code == 200 ? "Division by zero" : "216") + "\r\n"),
            std::string::npos);
  EXPECT_EQ(log.find("0000:0000"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignalDeathTest,
                         ::testing::Values(CrashCase{"Segv", SIGSEGV, 216}, CrashCase{"Bus", SIGBUS, 216},
                                           CrashCase{"Ill", SIGILL, 216}, CrashCase{"Fpe", SIGFPE, 200}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

// A speaker that leaves a mark in the current directory when it is silenced,
// so the parent of a crashed child can tell.
class MarkingSpeaker : public fakes::FakeSpeaker {
 public:
  void Off() override {
    FakeSpeaker::Off();
    std::ofstream("SPEAKER.OFF") << offs;
  }
};

// A crash in the middle of the alarm must not leave the console's tone
// sounding after the process is gone.
TEST(CrashDuringAlarmDeathTest, SilencesTheSpeaker) {
  fakes::TestServices sys;
  MarkingSpeaker speaker;
  sys.services.speaker = &speaker;
  EXPECT_EXIT(
      {
        StartProgram();
        speaker.Tone(880);
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(216), "");
  EXPECT_TRUE(sys.dir.Exists("SPEAKER.OFF"));
}

volatile bool stop_recursion = false;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (stop_recursion) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// An exhausted stack is the crash that needs the handler's own stack.
TEST(StackOverflowDeathTest, IsAFatalErrorWithAnEntry) {
  fakes::TestServices sys;
  EXPECT_EXIT(
      {
        StartProgram();
        Recurse(0);
      },
      ::testing::ExitedWithCode(216), "");
  EXPECT_NE(sys.dir.Read("MORVETIX.ERR").find("           Runtime error 216 at location "),
            std::string::npos);
}

TEST(SecondCrashDeathTest, ACrashInsideTheExitChainEndsAtOnceWithTheFirstCode) {
  fakes::TestServices sys;
  EXPECT_EXIT(
      {
        StartProgram();
        crashing_hook.Hook(CrashingHandler);
        second_signal = SIGSEGV;
        std::raise(SIGFPE);
      },
      ::testing::ExitedWithCode(200), "");
  // The crash came before the trap's turn.
  EXPECT_FALSE(sys.dir.Exists("MORVETIX.ERR"));
}

}  // namespace
}  // namespace kestran::errtrap
