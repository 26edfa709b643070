// A full-screen run on a real terminal: kestran inside a detached tmux
// session of 80 x 25, its screen read back with capture-pane while the
// closing wait holds the scan windows, and again after the program ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

TEST_F(Terminal, FullScreenRunShowsBarPercentageAndPanel) {
  // 300 users, twelve of them of level 10, spread over the file.
  std::vector<PlainUser> users(300, PlainUser{"OTHER", 1});
  for (int n = 1; n <= 12; ++n) users[n * 24] = {"MATCH" + std::string(n < 10 ? "0" : "") + std::to_string(n), 10};
  const std::string before = PlainUserFile(users);
  dir.Write("OVUSERS.DAT", before);

  const std::string command = "cd '" + dir.path() + "' && '" + KESTRAN_BINARY +
                              "' /S=10 /N=20 /L; echo EXIT=$?; sleep 30";
  ASSERT_EQ(std::system(Tmux("new-session -d -x 80 -y 25 -s run \"" + command + "\"").c_str()), 0);

  // The closing wait: the final count stands with both windows still open.
  const std::vector<std::string> wait = Lines(CaptureWhen("users were checked!"));
  const std::string coloured = Capture(true);
  ASSERT_TRUE(Has(wait[4], "300 users were checked!")) << wait[4];
  EXPECT_EQ(wait[0], "╒" + Repeat("═", 78) + "╕");
  EXPECT_EQ(wait[9].rfind("         │ 12 users were upgraded!                Run Time: ", 0), 0u) << wait[9];
  EXPECT_TRUE(Has(wait[9], "Run Time: 00:")) << wait[9];
  EXPECT_EQ(wait[11], "         ╔" + Repeat("═", 59) + "╗");
  for (int i = 0; i < 9; ++i) {
    std::string line = "MATCH" + std::string(i + 4 < 10 ? "0" : "") + std::to_string(i + 4) +
                       " was upgraded from 10 to 20.";
    line.resize(55, ' ');
    EXPECT_EQ(wait[12 + i], "         ║ " + line + "   ║") << i;
  }
  EXPECT_EQ(wait[21], "         ╚" + Repeat("═", 59) + "╝");
  EXPECT_EQ(wait[22], "               ┌" + Repeat("─", 46) + "┐");
  EXPECT_EQ(wait[23], "               │ 100% " + Repeat("▓", 40) + "│");
  EXPECT_EQ(wait[24], "               └" + Repeat("─", 46) + "┘");

  // Colours as the terminal received them: the lit bar light green on
  // black, the panel black on magenta, the final count blinking.
  const std::vector<std::string> colour_rows = Lines(coloured);
  EXPECT_TRUE(Has(colour_rows[23], "\x1b[92m")) << colour_rows[23];
  EXPECT_TRUE(Has(colour_rows[23], "\x1b[40m"));
  EXPECT_TRUE(Has(colour_rows[12], "\x1b[30m"));
  EXPECT_TRUE(Has(colour_rows[12], "\x1b[45m"));
  EXPECT_TRUE(Has(colour_rows[9], "\x1b[5m"));

  // After the wait: the windows closed, the cursor on row 12, exit code 0.
  const std::vector<std::string> end = Lines(CaptureWhen("EXIT="));
  EXPECT_EQ(end[11], "EXIT=0");
  for (int row = 12; row < 25; ++row) EXPECT_EQ(end[row], "") << row;
  EXPECT_TRUE(Has(end[4], "300 users were checked!"));
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before, 10, 20));
}

// --help and --version on a terminal: their text stays where the shell
// prompt was, with no screen cleared or drawn after it.
TEST_F(Terminal, HelpAndVersionLeaveTheTerminalAsItWas) {
  const std::string command = "cd '" + dir.path() + "' && KESTRAN_WRITES=one-by-one '" + KESTRAN_BINARY + "' --version; echo EXIT=$?; '" +
                              KESTRAN_BINARY + "' --help | head -1; sleep 30";
  ASSERT_EQ(std::system(Tmux("new-session -d -x 80 -y 25 -s run \"" + command + "\"").c_str()), 0);
  const std::vector<std::string> rows = Lines(CaptureWhen("Usage: "));
  EXPECT_EQ(rows[0], "kestran 1.0");
  EXPECT_EQ(rows[1], "K_RF version 1.0 (writes: one by one)");
  EXPECT_EQ(rows[2], "EXIT=0");
  EXPECT_EQ(rows[3], "Usage: kestran /S=old /N=new [/L | /LOG=file] [/Q] [/CmdLine=file]");
  EXPECT_FALSE(Has(Capture(true), "\x1b[4")) << "no colours were set";
}

}  // namespace
}  // namespace kestran::e2e
