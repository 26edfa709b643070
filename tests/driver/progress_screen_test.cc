// What a run shows: the header, the running count, the run time and the
// final screen, in both modes.
#include <map>
#include <string>

#include "driver/number_text.h"
#include "driver/progress_screen.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver_fixture.h"
#include "screen/open_windows.h"

namespace kestran::testing_driver {
namespace {

// The background sits in bits 4 to 6 and the foreground in the low bits, so a foreground with 128
// added also sets the blink bit: Colour(138, 1) is 0x8A | 0x10 = 0x9A.
constexpr std::uint8_t Colour(int fg, int bg) { return static_cast<std::uint8_t>((bg << 4 | fg) & 0xFF); }

using Screen = DriverTest;

// The single user has level 1, so nothing matches /S=10 and the run leaves the header to be
// checked as first drawn. Each text check is paired with spans, because the level numbers stand
// out in yellow from the white words.
TEST_F(Screen, HeaderForADowngrade) {
  WriteUsers({{"A", 1}});
  ASSERT_EQ(Run({"/S=10", "/N=5"}), 0);
  // Title box: style 4 in blue on magenta.
  EXPECT_EQ(sys.screen.GlyphAt(1, 1), 0xD5);
  EXPECT_EQ(sys.screen.GlyphAt(80, 4), 0xBE);
  EXPECT_EQ(Attr(1, 1), Colour(1, 5));
  EXPECT_EQ(Text(5, 2, 31), "Adjust Orvandel Security Levels");
  EXPECT_TRUE(SpanIs(5, 2, 31, Colour(15, 5)));
  EXPECT_EQ(Text(52, 2, 16), "KESTRAN.EXE v1.0");
  EXPECT_TRUE(SpanIs(52, 2, 16, Colour(14, 5)));
  EXPECT_EQ(Text(4, 3, 33), "Speed courtesy K_RF from Vorn\xF9Hal");
  EXPECT_TRUE(SpanIs(4, 3, 33, Colour(0, 5)));
  EXPECT_EQ(Text(49, 3, 23), "Tuesday January 5, 1993");
  EXPECT_TRUE(SpanIs(49, 3, 23, Colour(15, 5)));
  // Header box: style 4 in yellow on blue.
  EXPECT_EQ(sys.screen.GlyphAt(10, 6), 0xD5);
  EXPECT_EQ(sys.screen.GlyphAt(70, 11), 0xBE);
  EXPECT_EQ(Attr(10, 6), Colour(14, 1));
  EXPECT_EQ(Text(12, 7, 43), "Checking Users with a Security Level of 10,");
  // The words before the number take 40 cells, columns 12 to 51, so the two digits of 10 stand at
  // 52 and 53 and the comma at 54 is white again.
  EXPECT_TRUE(SpanIs(12, 7, 40, Colour(15, 1)));
  EXPECT_TRUE(SpanIs(52, 7, 2, Colour(14, 1)));
  EXPECT_EQ(Attr(54, 7), Colour(15, 1));
  EXPECT_EQ(Text(12, 8, 41), "and downgrading them to Level 5 Security.");
  EXPECT_EQ(Attr(42, 8), Colour(14, 1));
  EXPECT_TRUE(SpanIs(43, 8, 10, Colour(15, 1)));
  EXPECT_EQ(Text(12, 9, 22), "Logging is turned Off.");
  // Here the full stop shares the yellow of the word: "Off." fills columns 30 to 33.
  EXPECT_TRUE(SpanIs(30, 9, 4, Colour(14, 1)));
}

TEST_F(Screen, HeaderForAnUpgradeWithLogging) {
  WriteUsers({{"A", 1}});
  ASSERT_EQ(Run({"/S=5", "/N=20", "/L"}), 0);
  EXPECT_EQ(Text(12, 8, 40), "and upgrading them to Level 20 Security.");
  // "upgrading" is two letters shorter than "downgrading", which moves the level from column 42 to
  // column 40.
  EXPECT_TRUE(SpanIs(40, 8, 2, Colour(14, 1)));
  EXPECT_EQ(Text(12, 9, 21), "Logging is turned On.");
}

TEST_F(Screen, FinalScreenOfANormalRun) {
  WriteUsers({{"A", 10}, {"B", 10}, {"C", 3}});
  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  // The 21 characters are centred on 80 columns with the odd blank on the right: (80 - 21) / 2
  // gives 29 blanks, so the text starts at column 30.
  EXPECT_EQ(Row(5), std::string(29, ' ') + "3 users were checked!");
  EXPECT_TRUE(SpanIs(30, 5, 21, Colour(14, 0)));
  EXPECT_EQ(Text(12, 10, 22), "2 users were upgraded!");
  EXPECT_EQ(Attr(12, 10), Colour(138, 1));  // blinking light green
  EXPECT_TRUE(SpanIs(13, 10, 21, Colour(15, 1)));
  EXPECT_EQ(Text(51, 10, 18), "Run Time: 00:00.00");
  EXPECT_TRUE(SpanIs(51, 10, 10, Colour(15, 1)));
  EXPECT_TRUE(SpanIs(61, 10, 8, Colour(14, 1)));
  // The two windows are closed again: white-on-black spaces below the box.
  for (int row = 12; row <= 25; ++row) {
    EXPECT_EQ(Row(row), "") << row;
    EXPECT_TRUE(SpanIs(1, row, 80, Colour(15, 0))) << row;
  }
  EXPECT_EQ(screen::OpenWindowCount(), 0);
}

TEST_F(Screen, DowngradeWithoutChangeEndsWithBlinkingRedZero) {
  WriteUsers({{"A", 1}});
  ASSERT_EQ(Run({"/S=10", "/N=5"}), 0);
  EXPECT_EQ(Text(12, 10, 25), "0 users were downgraded! ");
  // 140 is light red, 12, plus the blink bit 128; during the scan the count has the same colour
  // without blinking.
  EXPECT_EQ(Attr(12, 10), Colour(140, 1));
}

TEST_F(Screen, ScanWindowsStandDuringTheClosingWait) {
  WriteUsers({{"A", 10}, {"B", 1}});
  std::string bar;
  // -1 is no possible window count, so the check for 2 also fails if the hook never runs.
  int windows = -1;
  // The bar and the count must be taken inside the wait, because both windows are closed by the
  // time Run returns.
  AtClosingWait([&] {
    bar = Text(18, 24, 45);
    windows = screen::OpenWindowCount();
  });
  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  EXPECT_EQ(windows, 2);
  // Two records: the last lights cells 1 to 19 and cell 40.
  EXPECT_EQ(bar, "100% " + std::string(19, '\xB2') + std::string(20, '\xB1') + "\xB2");
}

TEST_F(Screen, RunningCountAtTheFirstSecondAndTenthChange) {
  // Eleven matches are needed to see the tenth change, since it is read just before the eleventh
  // write.
  WriteUsers(std::vector<User>(11, User{"U", 10}));
  // Before write n + 1 the counter shows the n-th change.
  std::map<int, std::pair<std::string, std::uint8_t>> seen;
  sys.files.before_write = [&](int n) { seen[n - 1] = {Text(12, 10, 25), Attr(12, 10)}; };
  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  // The blanks up to 25 characters are part of the check: they show that no letters of other text
  // remain behind a shorter count.
  EXPECT_EQ(seen[0].first, "0 users changed!         ");
  EXPECT_EQ(seen[0].second, Colour(15, 1));
  EXPECT_EQ(seen[1].first, "1 user was upgraded!     ");
  EXPECT_EQ(seen[1].second, Colour(10, 1));
  EXPECT_EQ(seen[2].first, "2 users were upgraded!   ");
  EXPECT_EQ(seen[10].first, "10 users were upgraded!  ");
}

TEST_F(Screen, RunningCountOfADowngradeIsLightRed) {
  // Settings and counter are set directly, without a run, so the wording and colour come from
  // ShowChangeCount alone.
  driver::settings.Upgrading = false;
  driver::counters.ChangedCount = 1;
  driver::ShowChangeCount();
  EXPECT_EQ(Text(12, 10, 23), "1 user was downgraded! ");
  EXPECT_EQ(Attr(12, 10), Colour(12, 1));
}

// Every count shows whole, the largest too, and the words after it stay
// clear of the run time at column 51.
TEST_F(Screen, CountsShowWholeUpToTheLargest) {
  driver::settings.Upgrading = false;
  driver::ShowRunTime();
  const std::string run_time = Text(51, 10, 18);
  // 2147483647 is the largest std::int32_t. Its ten digits and the 23 characters after them fill
  // columns 12 to 44, still short of column 51.
  for (std::int32_t count : {9999, 10000, 12345, 340224, 2147483647}) {
    driver::counters.ChangedCount = count;
    driver::ShowChangeCount();
    const std::string words = std::to_string(count) + " users were downgraded!";
    EXPECT_EQ(Text(12, 10, static_cast<int>(words.size())), words);
    // This is the column of the last digit, 16 for 12345, so a colour span too short for the
    // number would fail here.
    EXPECT_EQ(Attr(12 + static_cast<int>(std::to_string(count).size()) - 1, 10), Colour(12, 1)) << count;
    EXPECT_EQ(Text(51, 10, 18), run_time) << count;
  }
}

TEST_F(Screen, CheckingLineIsCentredAndBlinking) {
  driver::counters.UserCount = 1234;
  driver::ShowCheckingLine();
  EXPECT_EQ(Row(5), std::string(28, ' ') + "Checking 1234 users....");
  // 0x8E is yellow on black, 0x0E, with the blink bit 0x80.
  EXPECT_TRUE(SpanIs(29, 5, 23, 0x8E));
}

TEST_F(Screen, QuickModeDrawsNothingBetweenTheCheckingLineAndTheRunTime) {
  WriteUsers({{"A", 10}, {"B", 1}, {"C", 10}});
  bool blank = true;
  std::string row10;
  // The hook runs before both writes, for A and C. The && keeps a false once found, so a row drawn
  // before either write fails the test, while row10 keeps what the last write saw.
  sys.files.before_write = [&](int) {
    for (int row = 12; row <= 25; ++row) blank = blank && Row(row).empty();
    row10 = Text(11, 10, 59);
  };
  std::string final_rows;
  AtClosingWait([&] {
    for (int row = 12; row <= 25; ++row) final_rows += Row(row);
  });
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  EXPECT_TRUE(blank);
  EXPECT_EQ(row10, std::string(59, ' '));
  EXPECT_EQ(final_rows, "");
  EXPECT_EQ(Text(12, 10, 22), "2 users were upgraded!");
  EXPECT_EQ(Text(51, 10, 10), "Run Time: ");
  EXPECT_EQ(Row(5), std::string(29, ' ') + "3 users were checked!");
}

TEST_F(Screen, ClosingWaitStandsTwoPointNineSecondsOrUntilAKey) {
  WriteUsers({{"A", 10}});
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  EXPECT_EQ(sys.clock.slept_ms, 2900u);

  // The fake clock adds up its sleeps over runs, so it is set to zero to measure the second wait
  // alone.
  sys.clock.slept_ms = 0;
  sys.keyboard.Press('x', 3);  // waiting after the third step
  // The first run left the user at level 20, so this one looks for 20 to have a match again.
  ASSERT_EQ(Run({"/S=20", "/N=30", "/Q"}), 0);
  EXPECT_EQ(sys.clock.slept_ms, 300u);
  EXPECT_EQ(sys.keyboard.keys_read, 1);
}

TEST_F(Screen, RunTimeShownFromTheTimer) {
  WriteUsers({{"A", 10}});
  // The one write-back takes 61.2345 seconds of the fake clock (the log's
  // lines, written out after so long, take none).
  sys.files.before_write = [&](int n) {
    if (n == 1) sys.clock.Advance(61'234'500'000ull);
  };
  ASSERT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
  EXPECT_EQ(Text(51, 10, 18), "Run Time: 01:01.23");
  EXPECT_NE(Log().find("     Run Time: 01:01.23\r\n"), std::string::npos);
}

TEST(RunTimeText, Examples) {
  struct Case {
    double ms;
    const char* shown;
  };
  // Times are rounded to whole hundredths before they are split, so a carry runs through: 59996 ms
  // is 5999.6 hundredths, becomes 6000 and shows 01:00.00, while 59994 gives 5999 and stays at
  // 00:59.99. A half goes up, as 995 shows, and minutes pass 99 without wrapping.
  const Case cases[] = {
      {61234.5, "01:01.23"}, {5000, "00:05.00"},     {754321, "12:34.32"},
      {0, "00:00.00"},       {6000000, "100:00.00"}, {59996, "01:00.00"},
      {59994, "00:59.99"},   {994.9, "00:00.99"},    {995, "00:01.00"},
      {3599590, "59:59.59"}, {120000, "02:00.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver::RunTimeDisplay(driver::RunTimeFromMilliseconds(c.ms)).str(), c.shown) << c.ms;
  }
  driver::RunTimeParts parts = driver::RunTimeFromMilliseconds(754321);
  EXPECT_EQ(parts.minutes, 12u);
  EXPECT_EQ(parts.seconds, 34u);
  EXPECT_EQ(parts.hundredths.str(), "32");
}

// Two digits are a minimum width, not a limit: 7 gains a zero, but 123 and 65535 keep all their
// digits.
TEST(TwoDigitText, PadsOneDigitOnly) {
  EXPECT_EQ(driver::TwoDigitText(0).str(), "00");
  EXPECT_EQ(driver::TwoDigitText(7).str(), "07");
  EXPECT_EQ(driver::TwoDigitText(10).str(), "10");
  EXPECT_EQ(driver::TwoDigitText(123).str(), "123");
  EXPECT_EQ(driver::TwoDigitText(65535).str(), "65535");
  EXPECT_EQ(driver::DecimalText(70000).str(), "70000");
}

}  // namespace
}  // namespace kestran::testing_driver
