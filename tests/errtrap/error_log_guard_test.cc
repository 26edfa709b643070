// The error log is never a file the run works on: when MORVETIX.ERR is the
// user file or the change log, under any name, no entry is written, the file
// stays as it was, the notice is still shown and the reason is kept.
#include "errtrap/error_log_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dosrt/runtime.h"
#include "errtrap/error_trap.h"
#include "errtrap/error_trap_start.h"
#include "fakes/test_services.h"
#include "screen/console.h"
#include "screen/toolkit.h"

namespace kestran::errtrap {
namespace {

// Ends in a Ctrl-Z within its last 128 bytes: an append would cut it there.
const std::string kUserBytes = std::string(600, 'u') + '\x1A' + std::string(30, 'v');
const std::string kLogBytes = "earlier run\r\n\x1A";

struct Case {
  const char* name;
  // Makes MORVETIX.ERR one of the two files (or neither) in the directory.
  void (*arrange)(const fakes::TempDir&);
  const char* error_log;  // the directory entry that the error log's name finds
  const char* reason;     // "" when the entry is to be written
};

std::string PathIn(const fakes::TempDir& dir, const char* name) { return dir.path() + "/" + name; }

const Case kCases[] = {
    {"SymbolicLinkToTheUserFile",
     [](const fakes::TempDir& d) { ASSERT_EQ(symlink("OVUSERS.DAT", PathIn(d, "MORVETIX.ERR").c_str()), 0); },
     "MORVETIX.ERR", "the error log MORVETIX.ERR is the user file OVUSERS.DAT"},
    {"HardLinkToTheUserFile",
     [](const fakes::TempDir& d) {
       ASSERT_EQ(link(PathIn(d, "OVUSERS.DAT").c_str(), PathIn(d, "morvetix.err").c_str()), 0);
     },
     "morvetix.err", "the error log MORVETIX.ERR is the user file OVUSERS.DAT"},
    {"SymbolicLinkToTheChangeLog",
     [](const fakes::TempDir& d) { ASSERT_EQ(symlink("logs/RUN.LOG", PathIn(d, "Morvetix.Err").c_str()), 0); },
     "Morvetix.Err", "the error log MORVETIX.ERR is the change log LOGS\\run.log"},
    {"ChangeLogNamedInAnotherSpelling",
     [](const fakes::TempDir& d) {
       d.Write("morvetix.err", kLogBytes);
       KeepErrorLogOff("Morvetix.Err", "the change log");
     },
     "morvetix.err", "the error log MORVETIX.ERR is the change log Morvetix.Err"},
    {"NeitherFile", [](const fakes::TempDir&) {}, "MORVETIX.ERR", ""},
};

class ErrorLogGuard : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    testing_errtrap::StartAsFarAsTheErrorTrap();
    sys.dir.Write("OVUSERS.DAT", kUserBytes);
    std::filesystem::create_directory(sys.dir.path() + "/logs");
    sys.dir.Write("logs/RUN.LOG", kLogBytes);
    KeepErrorLogOff("OVUSERS.DAT", "the user file");
    KeepErrorLogOff("LOGS\\run.log", "the change log");
  }

  fakes::TestServices sys;
};

TEST_P(ErrorLogGuard, AnEntryNeverGoesIntoTheUserFileOrTheChangeLog) {
  GetParam().arrange(sys.dir);
  const bool written = std::string(GetParam().reason).empty();
  const std::string error_log_before = written ? "" : sys.dir.Read(GetParam().error_log);
  dosrt::runtime.ExitStatus = 216;
  dosrt::runtime.ErrorAt = {0x0001, 0x0002};
  EXPECT_EQ(dosrt::RunExitChain(), 216);

  EXPECT_EQ(sys.dir.Read("OVUSERS.DAT"), kUserBytes);
  EXPECT_EQ(sys.dir.Read("logs/RUN.LOG"), kLogBytes);
  EXPECT_EQ(ErrorLogRefusal(), GetParam().reason);
  const std::string error_log = sys.dir.Read(GetParam().error_log);
  if (written) {
    EXPECT_NE(error_log.find("Runtime error 216"), std::string::npos);
  } else {
    EXPECT_EQ(error_log, error_log_before);
  }
  // The notice stands all the same.
  EXPECT_NE(sys.screen.RowText(3).find("Runtime error 216 at location 0001:0002"), std::string::npos);
  EXPECT_FALSE(dosrt::runtime.ErrorAt.Pending());
}

INSTANTIATE_TEST_SUITE_P(ErrorLogs, ErrorLogGuard, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each run begins with no guarded names and no reason.
TEST(ErrorLogGuardStart, TheTrapsResetForgetsEarlierRuns) {
  fakes::TestServices sys;
  KeepErrorLogOff("OVUSERS.DAT", "the user file");
  SetErrorLogRefusal("earlier");
  ResetErrorTrap();
  InstallErrorTrap();
  EXPECT_EQ(ErrorLogRefusal(), "");
  sys.dir.Write("OVUSERS.DAT", "x");
  EXPECT_EQ(ErrorLogConflict("ovusers.dat"), "");
}

}  // namespace
}  // namespace kestran::errtrap
