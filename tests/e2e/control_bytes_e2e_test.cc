// Control bytes typed into a switch, a switch file or a user's name never
// reach a terminal unasked: standard error shows them escaped (\x1b), and
// the change log writes a name's as "?", its own CR LF line ends apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

// No byte below 32 or 127 but the line feeds that end its lines.
bool PlainLines(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\n') || byte == 127) return false;
  }
  return true;
}

TEST(ControlBytes, StandardErrorShowsThemEscaped) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string switch_file;  // ARGS.TXT, when not empty
    std::string shown;        // the words standard error holds
  };
  const Case cases[] = {
      {"a level that clears the screen", {"/S=10", "/N=2\x1b[2J"}, "", "/N=2\\x1b[2J"},
      {"a dropped switch-file line that sets the title",
       {"/CmdLine=ARGS.TXT"},
       "/S=10 /N=20 /Q " + std::string(220, 'x') + "\r\n/LOG=\x1b]0;PWNED\x07.LOG\r\n",
       "dropped \"/LOG=\\x1b]0;PWNED\\x07.LOG\""},
      {"a log name with a bell and a backspace", {"/S=10", "/N=20", "/LOG=NOWHERE\\A\x07\x08.LOG"}, "",
       "NOWHERE\\A\\x07\\x08.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("OVUSERS.DAT", PlainUserFile({{"ADA", 10}}));
    if (!c.switch_file.empty()) dir.Write("ARGS.TXT", c.switch_file);
    RunResult r = RunKestran(dir.path(), c.arguments);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_TRUE(PlainLines(r.err)) << r.err;
  }
}

TEST(ControlBytes, TheChangeLogWritesANamesAsAStandIn) {
  WorkDir dir;
  const std::vector<PlainUser> users = {
      {"ESC\x1b[2JX", 10}, {"BELL\x07", 10}, {"BACK\x08SPACE", 10}, {"CR\rLF\n", 10},
      {std::string("NUL\0IN", 6), 10}, {"DEL\x7f", 10},  {"PLAIN", 10},
  };
  dir.Write("OVUSERS.DAT", PlainUserFile(users));
  RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/L"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = dir.Read("KESTRAN.LOG");
  const std::vector<std::string> expected = {
      "ESC?[2JX was upgraded from 10 to 20.", "BELL? was upgraded from 10 to 20.",
      "BACK?SPACE was upgraded from 10 to 20.", "CR?LF? was upgraded from 10 to 20.",
      "NUL?IN was upgraded from 10 to 20.",   "DEL? was upgraded from 10 to 20.",
      "PLAIN was upgraded from 10 to 20.",
  };
  for (const std::string& line : expected) EXPECT_NE(log.find("\r\n" + line + "\r\n"), std::string::npos) << line;
  for (const std::string& line : CrLfLines(log)) {
    for (char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 32 && byte != 127) << "a control byte in the log's line: " << line;
    }
  }
  // The user file keeps the names as they are.
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(PlainUserFile(users), 10, 20));
}

}  // namespace
}  // namespace kestran::e2e
