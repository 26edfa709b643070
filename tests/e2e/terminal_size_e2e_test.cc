// kestran on terminals of other sizes than its screen's, in tmux: 80 x 24,
// the size most terminal programs open with, and a terminal made too small
// or large enough again while the scan runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

std::string Kestran(const std::string& arguments) { return "'" + std::string(KESTRAN_BINARY) + "' " + arguments; }

const std::string kNotice60x20 =
    "kestran: the terminal is 60 x 20 but the screen needs 80 x 24; it will be shown as text at the end, or drawn "
    "once the terminal is large enough";

// The row that holds `text`, or -1.
int RowOf(const std::vector<std::string>& rows, const std::string& text) {
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (Has(rows[row], text)) return static_cast<int>(row);
  }
  return -1;
}

// 300 users, every seventh of level 10: a record past the first buffer load
// locked by another program holds the scan there, mid-run, with the full
// screen drawn, until the test lets it go on.
class HeldRun : public Terminal {
 protected:
  void StartHeld(int columns, int rows) {
    std::vector<PlainUser> users(300, PlainUser{"OTHER", 1});
    for (int n = 0; n < 300; n += 7) users[n] = {"MATCH" + std::to_string(n), 10};
    before_ = PlainUserFile(users);
    dir.Write("OVUSERS.DAT", before_);
    lock_ = std::make_unique<ByteLock>(dir.PathOf("OVUSERS.DAT"), 250 * kRecord, kRecord);
    ASSERT_TRUE(lock_->held());
    Start(Kestran("/S=10 /N=20") + "; echo EXIT=$?; sleep 30", columns, rows);
    run_ = WaitForChild();
    ASSERT_GT(run_, 0);
  }
  std::string before_;
  std::unique_ptr<ByteLock> lock_;
  pid_t run_ = 0;
};

// On 24 rows the screen's rows 1 to 24 are drawn and nothing scrolls: the
// progress window shows without its lower edge, the title box stays on the
// first row, and the prompt comes below the header box.
TEST_F(Terminal, A24RowTerminalShowsTheScreensFirst24Rows) {
  std::vector<PlainUser> users(300, PlainUser{"OTHER", 1});
  for (int n = 1; n <= 12; ++n) users[n * 24] = {"MATCH" + std::string(n < 10 ? "0" : "") + std::to_string(n), 10};
  dir.Write("OVUSERS.DAT", PlainUserFile(users));
  Start(Kestran("/S=10 /N=20") + "; echo EXIT=$?; sleep 30", 80, 24);

  const std::vector<std::string> wait = Lines(CaptureWhen("users were checked!"));
  EXPECT_EQ(wait[0], "╒" + Repeat("═", 78) + "╕");
  EXPECT_TRUE(Has(wait[4], "300 users were checked!")) << wait[4];
  EXPECT_EQ(wait[11], "         ╔" + Repeat("═", 59) + "╗");
  EXPECT_EQ(wait[21], "         ╚" + Repeat("═", 59) + "╝");
  EXPECT_EQ(wait[22], "               ┌" + Repeat("─", 46) + "┐");
  EXPECT_EQ(wait[23], "               │ 100% " + Repeat("▓", 40) + "│");
  EXPECT_FALSE(Has(Capture(false), "kestran: the terminal is")) << "no notice";
  const std::vector<std::string> colours = Lines(Capture(true));
  EXPECT_TRUE(Has(colours[23], "\x1b[92m")) << colours[23];

  const std::vector<std::string> end = Lines(CaptureWhen("EXIT="));
  EXPECT_EQ(end[0], "╒" + Repeat("═", 78) + "╕") << "nothing scrolled";
  EXPECT_EQ(end[11], "EXIT=0");
  for (int row = 12; row < 24; ++row) EXPECT_EQ(end[row], "") << row;
}

// Stopped mid-scan on 24 rows, the progress window (its lower edge not
// shown) reaches the last row: the terminal scrolls one row for the line
// on standard error and the prompt, and nothing is drawn past the bar.
TEST_F(HeldRun, StoppedOn24RowsThePromptComesBelowTheBar) {
  StartHeld(80, 24);
  ASSERT_TRUE(Has(CaptureWhen("Checking 300 users....", 5), "Checking 300 users....")) << Capture(false);
  kill(run_, SIGTERM);
  lock_->Release();
  const std::vector<std::string> end = Lines(CaptureWhen("EXIT=", 10));
  const int prompt = RowOf(end, "EXIT=143");
  ASSERT_GE(prompt, 2) << Capture(false);
  EXPECT_EQ(end[prompt - 1].rfind("kestran: stopped by SIGTERM after ", 0), 0u) << end[prompt - 1];
  EXPECT_EQ(end[prompt - 2].rfind("               │ ", 0), 0u) << end[prompt - 2];
  EXPECT_TRUE(Has(end[prompt - 2], "▓")) << "the bar's row";
  EXPECT_EQ(end[prompt - 3], "               ┌" + Repeat("─", 46) + "┐");
}

// A terminal made too small mid-run is cleared in its own colours, shows
// the one-line notice and nothing of the old screen, and gets the final
// screen as text at the end, with no colour anywhere.
TEST_F(HeldRun, ATerminalMadeTooSmallIsClearedAndGetsTheTextAtTheEnd) {
  StartHeld(80, 25);
  ASSERT_TRUE(Has(CaptureWhen("Checking 300 users....", 5), "Checking 300 users....")) << Capture(false);
  Resize(60, 20);
  const std::string small = CaptureWhen("is large enough", 5);
  const std::vector<std::string> rows = Lines(small);
  EXPECT_EQ(rows[0] + rows[1] + rows[2], kNotice60x20) << small;
  for (int row = 3; row < 20; ++row) EXPECT_EQ(rows[row], "") << row << ": a stale cell";
  EXPECT_FALSE(Has(Capture(true), "\x1b[")) << "the notice in the terminal's own colours";
  lock_->Release();

  const std::string end = CaptureWhen("EXIT=", 15);
  EXPECT_TRUE(Has(end, "300 users were checked!")) << end;
  EXPECT_TRUE(Has(end, "43 users were upgraded!")) << end;
  EXPECT_FALSE(Has(Capture(true), "\x1b[")) << "the text over a clean terminal";
  const std::vector<std::string> lines = Lines(end);
  const int prompt = RowOf(lines, "EXIT=0");
  ASSERT_GE(prompt, 1) << end;
  EXPECT_EQ(lines[prompt - 1], Repeat("═", 9) + "╛") << "the text ends with the header box's lower edge";
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before_, 10, 20));
}

// A terminal made too small and then large enough again is drawn whole
// from then on, the screen stays at the end, and no text follows it.
TEST_F(HeldRun, ATerminalMadeLargeEnoughAgainIsDrawnWholeToTheEnd) {
  StartHeld(60, 20);
  ASSERT_TRUE(Has(CaptureWhen("is large enough", 5), kNotice60x20.substr(0, 40))) << Capture(false);
  Resize(80, 24);
  const std::vector<std::string> drawn = Lines(CaptureWhen("Checking 300 users....", 5));
  EXPECT_EQ(drawn[0], "╒" + Repeat("═", 78) + "╕");
  EXPECT_TRUE(Has(drawn[6], "Checking Users with a Security Level of 10,")) << drawn[6];
  EXPECT_EQ(drawn[22], "               ┌" + Repeat("─", 46) + "┐");
  EXPECT_FALSE(Has(Capture(false), "kestran: the terminal is")) << "the notice was drawn over";
  lock_->Release();

  const std::vector<std::string> end = Lines(CaptureWhen("EXIT=", 15));
  EXPECT_EQ(end[0], "╒" + Repeat("═", 78) + "╕");
  EXPECT_TRUE(Has(end[4], "300 users were checked!")) << end[4];
  EXPECT_EQ(end[11], "EXIT=0") << "the prompt below the header box";
  for (int row = 12; row < 24; ++row) EXPECT_EQ(end[row], "") << row << ": no text after the screen";
  EXPECT_TRUE(dir.Read("OVUSERS.DAT") == Changed(before_, 10, 20));
}

}  // namespace
}  // namespace kestran::e2e
