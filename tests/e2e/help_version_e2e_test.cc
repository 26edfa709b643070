// --help and --version on the built program: answered on standard output
// with exit code 0, before any file is looked for or touched, wherever they
// stand among the DOS switches; recognised only as whole arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

const std::string kVersion = "kestran 1.0\nK_RF version 1.0\n";

enum class Answer { kHelp, kVersion };

struct InformationCase {
  const char* name;
  bool user_file;
  std::vector<std::string> arguments;
  Answer answer;
};

// ctest lists a case by its name, not by its bytes.
void PrintTo(const InformationCase& c, std::ostream* os) { *os << c.name; }

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Information : public ::testing::TestWithParam<InformationCase> {
 protected:
  WorkDir dir;
};

TEST_P(Information, AnsweredOnStandardOutputTouchingNoFile) {
  const InformationCase& c = GetParam();
  const std::string users = PlainUserFile({{"ALPHA", 10}, {"BETA", 20}, {"GAMMA", 10}});
  if (c.user_file) dir.Write("OVUSERS.DAT", users);
  const std::set<std::string> before = Names(dir.path());

  RunResult r = RunKestran(dir.path(), c.arguments);

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  if (c.answer == Answer::kVersion) {
    EXPECT_EQ(r.out, kVersion);
  } else {
    EXPECT_EQ(r.out.rfind("Usage: kestran /S=old /N=new", 0), 0u) << r.out;
  }
  // No log, no error log, the user file as it was.
  EXPECT_EQ(Names(dir.path()), before);
  if (c.user_file) {
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == users);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Information,
    ::testing::Values(
        InformationCase{"HelpWithoutUserFile", false, {"--help"}, Answer::kHelp},
        InformationCase{"HelpWithUserFile", true, {"--help"}, Answer::kHelp},
        InformationCase{"VersionWithoutUserFile", false, {"--version"}, Answer::kVersion},
        InformationCase{"VersionWithUserFile", true, {"--version"}, Answer::kVersion},
        InformationCase{"HelpAfterTheSwitchesOfARun", true, {"/S=10", "/N=20", "/L", "--help"}, Answer::kHelp},
        InformationCase{"VersionBeforeTheSwitchesOfARun", true, {"--version", "-s:10", "-n:20", "/LOG=RUN.LOG"},
                        Answer::kVersion},
        InformationCase{"VersionAmongSwitchesWithoutUserFile", false, {"/S=10", "--version", "/N=20"},
                        Answer::kVersion},
        InformationCase{"HelpBesideTheUsageSwitch", true, {"/?", "--help"}, Answer::kHelp},
        InformationCase{"HelpFirstOfTheTwo", false, {"--help", "--version"}, Answer::kHelp},
        InformationCase{"VersionFirstOfTheTwo", false, {"--version", "--help"}, Answer::kVersion}),
    [](const ::testing::TestParamInfo<InformationCase>& info) { return std::string(info.param.name); });

TEST(HelpText, NamesTheSwitchesTheOptionsAnExampleAndTheManual) {
  WorkDir dir;
  RunResult r = RunKestran(dir.path(), {"--help"});
  ASSERT_EQ(r.exit_code, 0);
  for (const char* part : {"/S=n", "/N=n", "/L ", "/LOG=file", "/Q ", "/CmdLine=file", "/?, /H", "--help",
                           "--version", "--dry-run", "--backup", "OVUSERS.BAK", "--undo", "OVUSERS.JNL", "kestran /S=10 /N=20",
                           "man kestran"}) {
    EXPECT_TRUE(Has(r.out, part)) << part;
  }
  // Both levels are typed, as the usage screen says; how to give level 0.
  EXPECT_TRUE(Has(r.out, "Both levels must be given")) << r.out;
  EXPECT_TRUE(Has(r.out, "/N=0")) << r.out;
  // Fits a narrow terminal; plain text only.
  for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.back(), '\n');
}

// Only the whole argument is the option. "--HELP" is no option, and a word
// of two dashes that is none of the options is refused: the usage screen.
TEST(InformationOptions, OnlyWholeArgumentsAreOptions) {
  WorkDir dir;
  const std::string users = PlainUserFile({{"ALPHA", 10}, {"BETA", 20}});
  dir.Write("OVUSERS.DAT", users);
  for (const char* word : {"--HELP", "--version=1", "--versions"}) {
    RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_TRUE(r.OutHas("USAGE:  KESTRAN /S=10 /N=20")) << r.out;
    EXPECT_FALSE(r.OutHas("K_RF version"));
    EXPECT_TRUE(dir.Read("OVUSERS.DAT") == users) << word;
  }
}

// An answer that cannot be written is a failure, and says why.
TEST(InformationOptions, AnswerThatCannotBeWrittenFails) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WorkDir dir;
  for (const char* option : {"--help", "--version"}) {
    const std::string said = Shell("cd '" + dir.path() + "' && '" + KESTRAN_BINARY + "' " + option +
                                   " </dev/null 2>&1 >/dev/full; echo \"exit=$?\"");
    EXPECT_EQ(said, "kestran: standard output: No space left on device\nexit=1\n") << option;
  }
  EXPECT_TRUE(Names(dir.path()).empty());
}

}  // namespace
}  // namespace kestran::e2e
