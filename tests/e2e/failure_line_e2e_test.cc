// The one line on standard error: every end other than a clean success or a
// usage screen that was asked for says what happened and the system's reason,
// once, after the screen; the screens and exit codes stay as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

constexpr double kLimit = 20;  // seconds a run may take (the retries take 5)
constexpr int kUsers = 300;

void ReplaceMark(std::string& text, const std::string& mark, const std::string& by) {
  if (std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), by);
}

// The line with "?" standing for any hexadecimal digit (a code location),
// "{changed}" for the number of level-10 users of the board and "{dir}" for
// the run's directory as the system gives it.
bool LineMatches(const std::string& actual, std::string expected, std::size_t changed, const std::string& dir) {
  ReplaceMark(expected, "{changed}", std::to_string(changed));
  ReplaceMark(expected, "{dir}", std::filesystem::canonical(dir).string());
  return MatchesWithCodeLocation(actual, expected);
}

struct EndCase {
  const char* name;
  std::vector<std::string> arguments;
  int code;
  std::string line;  // the whole of standard error, "" for none
  // Made ready before the run (the board is there already).
  std::function<void(const WorkDir&)> prepare = nullptr;
  int signal_number = 0;  // sent during the closing wait, once the log is written
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

void MarkDos(const WorkDir& dir, const char* name, const char* value) {
  ASSERT_EQ(setxattr(dir.PathOf(name).c_str(), "user.DOSATTRIB", value, std::strlen(value), 0), 0)
      << "user extended attributes are needed";
}

// Another process holds the user file as a running board does.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeldFile() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

class FailureLine : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunSampleTool(dir_.path(), {"OVUSERS.DAT", std::to_string(kUsers), "1"}).exit_code, 0);
    board_ = dir_.Read("OVUSERS.DAT");
  }

  RunResult RunCase(const EndCase& c) {
    if (c.prepare) c.prepare(dir_);
    if (c.signal_number == 0) return KestranProcess(dir_.path(), c.arguments, BareStart()).Wait(kLimit);
    KestranProcess run(dir_.path(), c.arguments, BareStart(true));
    EXPECT_TRUE(WaitForFileText(dir_.PathOf("KESTRAN.LOG"), "Run Time: ", 5));
    run.Signal(c.signal_number);
    return run.Wait(kLimit);
  }

  WorkDir dir_;
  std::string board_;
};

TEST_P(FailureLine, OneLineAfterTheScreen) {
  const EndCase& c = GetParam();
  // Another program holds the whole file, or the first record, for the run.
  std::unique_ptr<HeldFile> held;
  std::unique_ptr<ByteLock> locked;
  if (std::string(c.name) == "held") held = std::make_unique<HeldFile>(dir_.PathOf("OVUSERS.DAT"));
  if (std::string(c.name) == "record_locked") locked = std::make_unique<ByteLock>(dir_.PathOf("OVUSERS.DAT"), 0, kRecord);
  RunResult r = RunCase(c);
  held.reset();
  locked.reset();
  EXPECT_EQ(r.exit_code, c.code);
  EXPECT_EQ(r.killed_by, 0);
  const std::string expected = c.line.empty() ? "" : c.line + "\n";
  EXPECT_TRUE(LineMatches(r.err, expected, CountLevel(board_, 10), dir_.path())) << "standard error: " << r.err
                                                                     << "expected: " << expected;
  // The screen is the same as ever: it comes first and whole on standard output.
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find("kestran:"), std::string::npos) << r.out;
}

const EndCase kEnds[] = {
    {"success", {"/S=10", "/N=20", "/L"}, 0, ""},
    {"usage_asked_for_without_switches", {}, 1, ""},
    {"usage_asked_for_with_question_mark", {"/S=10", "/N=20", "/?"}, 1, ""},
    {"usage_asked_for_with_H", {"/H"}, 1, ""},
    {"both_levels_typed_as_0", {"/S=0", "/N=0"}, 1, "kestran: both levels are 0: nothing to change"},
    {"level_not_a_number", {"/S=10", "/N=2O"}, 1, "kestran: /N=2O: not a number"},
    {"level_without_a_number", {"/S=10", "/N="}, 1, "kestran: /N: no number given"},
    {"level_with_a_blank", {"/S=10", "-n", "20"}, 1, "kestran: -n 20: write a level as -n:20 or /N=20, with no blank"},
    {"levels_with_blanks", {"-s", "10", "-n", "20"}, 1,
     "kestran: -s 10: write a level as -s:10 or /S=10, with no blank"},
    {"levels_with_blanks_new_first", {"/N", "$14", "/s", "10"}, 1,
     "kestran: /N $14: write a level as /N:$14 or /N=$14, with no blank"},
    {"old_level_alone", {"/S=10", "/L"}, 1,
     "kestran: /N= is missing: both levels are required (/N=0 gives level 0)"},
    {"new_level_alone", {"/Q", "/N=20"}, 1,
     "kestran: /S= is missing: both levels are required (/S=0 gives level 0)"},
    {"missing_user_file", {"/S=10", "/N=20"}, 1,
     "kestran: OVUSERS.DAT: not found in {dir}: No such file or directory",
     [](const WorkDir& d) { std::filesystem::remove(d.PathOf("OVUSERS.DAT")); }},
    {"hidden_user_file", {"/S=10", "/N=20"}, 1, "kestran: OVUSERS.DAT: not found in {dir}: hidden (DOS attribute)",
     [](const WorkDir& d) { MarkDos(d, "OVUSERS.DAT", "0x22"); }},
    // A wait of a second or more is told once, as it goes on: nothing is drawn.
    {"held", {"/S=10", "/N=20"}, 1,
     "kestran: waiting for OVUSERS.DAT, held by another program... (up to 5 s)\n"
     "kestran: OVUSERS.DAT: cannot open for writing: held by another process (flock) for 5 s"},
    {"read_only_by_mode", {"/S=10", "/N=20"}, 1, "kestran: OVUSERS.DAT: cannot open for writing: read-only (mode 0444)",
     [](const WorkDir& d) { chmod(d.PathOf("OVUSERS.DAT").c_str(), 0444); }},
    {"read_only_by_attribute", {"/S=10", "/N=20"}, 1,
     "kestran: OVUSERS.DAT: cannot open for writing: read-only (DOS attribute)",
     [](const WorkDir& d) { MarkDos(d, "OVUSERS.DAT", "0x21"); }},
    {"missing_log_directory", {"/S=10", "/N=20", "/LOG=NOWHERE\\RUN.LOG"}, 3,
     "kestran: NOWHERE\\RUN.LOG: cannot open for appending: No such file or directory"},
    {"log_named_as_the_user_file", {"/S=10", "/N=20", "/LOG=ovusers.dat"}, 5,
     "kestran: ovusers.dat: cannot open for appending: it is the user file OVUSERS.DAT"},
    // A log is a regular file: a device or FIFO is refused before the scan.
    {"log_is_a_device", {"/S=10", "/N=20", "/LOG=FULL.LOG"}, 5,
     "kestran: FULL.LOG: refused: it is a character device, not a regular file",
     [](const WorkDir& d) { std::filesystem::create_symlink("/dev/full", d.PathOf("FULL.LOG")); }},
    {"log_is_a_fifo", {"/S=10", "/N=20", "/L"}, 5, "kestran: KESTRAN.LOG: refused: it is a FIFO, not a regular file",
     [](const WorkDir& d) { mkfifo(d.PathOf("KESTRAN.LOG").c_str(), 0666); }},
    {"switch_file_too_long", {"/CmdLine=ARGS.TXT"}, 0,
     "kestran: ARGS.TXT: did not fit into the 255 characters of the command line, dropped \"/LOG=LOST.LOG\"",
     [](const WorkDir& d) { d.Write("ARGS.TXT", "/S=10 /N=20\r\n/Q " + std::string(221, 'x') + "\r\n/LOG=LOST.LOG\r\n"); }},
    {"record_locked", {"/S=10", "/N=20", "/Q"}, 5,
     "kestran: waiting for record 1, held by another program... (up to 5 s)\n"
     "kestran: run-time error 5 at ????:????: held by another process (record lock), after 0 of 300 users, 0 "
     "changed, see MORVETIX.ERR"},
    {"sigterm", {"/S=10", "/N=20", "/L"}, 143,
     "kestran: stopped by SIGTERM after 300 of 300 users, {changed} changed", nullptr, SIGTERM},
    {"sighup", {"/S=10", "/N=20", "/L"}, 129,
     "kestran: stopped by SIGHUP after 300 of 300 users, {changed} changed", nullptr, SIGHUP},
    {"sigint", {"/S=10", "/N=20", "/L"}, 130,
     "kestran: stopped by SIGINT after 300 of 300 users, {changed} changed", nullptr, SIGINT},
    {"crash", {"/S=10", "/N=20", "/L"}, 216, "kestran: run-time error 216 at ????:????, see MORVETIX.ERR", nullptr,
     SIGSEGV},
    {"error_log_is_the_user_file", {"/S=10", "/N=20", "/L"}, 216,
     "kestran: run-time error 216 at ????:????; the error log MORVETIX.ERR is the user file OVUSERS.DAT, no entry "
     "written",
     [](const WorkDir& d) { std::filesystem::create_symlink("OVUSERS.DAT", d.PathOf("MORVETIX.ERR")); }, SIGSEGV},
    {"error_log_not_writable", {"/S=10", "/N=20", "/L"}, 216,
     "kestran: run-time error 216 at ????:????; MORVETIX.ERR: cannot write the entry: Is a directory",
     [](const WorkDir& d) { std::filesystem::create_directory(d.PathOf("MORVETIX.ERR")); }, SIGSEGV},
};

INSTANTIATE_TEST_SUITE_P(Ends, FailureLine, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Standard output that cannot be written loses the final screen (or the
// dry run's list): a failure, with a line on standard error and exit code
// 1. A reader that went away has seen what it wanted: no line, as before.
TEST(StandardOutput, ThatCannotBeWrittenIsAFailureAndAReaderGoneIsNot) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const struct {
    const char* arguments;
    const char* output;
    const char* said;
  } kCases[] = {
      {"/S=10 /N=20", ">/dev/full", "exit=1\nkestran: standard output: No space left on device\n"},
      {"--dry-run /S=10 /N=20", ">/dev/full", "exit=1\nkestran: standard output: No space left on device\n"},
      {"/S=10 /N=20", "| (exec 0<&-)", "exit=0\n"},
  };
  for (const auto& c : kCases) {
    WorkDir dir;
    std::vector<PlainUser> users;
    for (int i = 0; i < kUsers; ++i) users.push_back({"USER " + std::to_string(i), static_cast<std::int16_t>(10 + i % 2)});
    dir.Write("OVUSERS.DAT", PlainUserFile(users));
    const std::string said = Shell("cd '" + dir.path() + "' && bash -c '\"" + KESTRAN_BINARY + "\" " + c.arguments +
                                   " </dev/null 2>err " + c.output + "; echo \"exit=${PIPESTATUS[0]}\"' 2>&1; cat err");
    EXPECT_EQ(said, c.said) << c.arguments << " " << c.output;
  }
}

}  // namespace
}  // namespace kestran::e2e
