// The bar, the percentage and the panel of recent changes, step by step.
#include <string>
#include <vector>

#include "dosrt/text_helpers.h"
#include "driver/progress_bar.h"
#include "driver/recent_changes.h"
#include "driver/run_counters.h"
#include "driver/set_up_run.h"
#include "driver_fixture.h"
#include "support/switch_steps.h"
#include "support/switches.h"

namespace kestran::testing_driver {
namespace {

constexpr std::uint8_t kLit = 0xB2, kUnlit = 0xB1;
constexpr std::uint8_t kLitAttr = 0x0A, kUnlitAttr = 0x0C, kFigureAttr = 0x1F;

class Bar : public DriverTest {
 protected:
  void SetUp() override {
    driver::ResetRunCounters();
    driver::ShowUnlitBar();
  }
  // The 40 cells: 'x' lit, '.' unlit, '?' anything else.
  std::string Cells() const {
    std::string cells;
    for (int column = 23; column <= 62; ++column) {
      auto cell = sys.screen.At(column, 24);
      if (cell.glyph == kLit && cell.attribute == kLitAttr) {
        cells += 'x';
      } else if (cell.glyph == kUnlit && cell.attribute == kUnlitAttr) {
        cells += '.';
      } else {
        cells += '?';
      }
    }
    return cells;
  }
  std::string Figure() const { return Text(18, 24, 4); }
  void Show(std::int32_t count, std::int32_t index) {
    driver::counters.UserCount = count;
    driver::ShowProgress(index);
  }
};

std::string LitThen(int lit, bool last = false) {
  std::string cells(40, '.');
  for (int k = 0; k < lit; ++k) cells[k] = 'x';
  if (last) cells[39] = 'x';
  return cells;
}

// What the bar shows, worked out the long way: the quotient against each
// threshold, and the figure from the fixed-point text of the quotient.
std::string ExpectedCells(std::int32_t count, std::int32_t index) {
  const double f = static_cast<double>(index) / count;
  std::string cells(40, '.');
  for (int k = 1; k <= 39; ++k) {
    if (f > k / 40.0) cells[k - 1] = 'x';
  }
  if (index + 1 == count) cells[39] = 'x';
  return cells;
}

std::string ExpectedFigure(std::int32_t count, std::int32_t index) {
  if (index + 1 == count) return "100%";
  const double f = static_cast<double>(index) / count;
  dosrt::ShortString t = dosrt::RealText(f, 3);
  if (t.view().rfind("1.", 0) == 0) return " 99%";  // rounds to 1.000 before the last record
  // "0.ddd": the first two decimals are the figure.
  return " " + t.str().substr(2, 2) + "%";
}

// A file of a few records shown record by record: after each step the
// figure, and where a step says so, the lit cells.
struct BarStep {
  std::int32_t index;
  const char* figure;
  int lit = -1;  // cells lit from the left; -1: not looked at
  bool last_lit = false;
};

struct BarCase {
  const char* name;
  std::int32_t count;
  std::vector<BarStep> steps;
};

class SmallFile : public Bar, public ::testing::WithParamInterface<BarCase> {};

TEST_P(SmallFile, ShowsEachStep) {
  const BarCase& c = GetParam();
  for (const BarStep& step : c.steps) {
    Show(c.count, step.index);
    EXPECT_EQ(Figure(), step.figure) << step.index;
    if (step.lit >= 0) {
      EXPECT_EQ(Cells(), LitThen(step.lit, step.last_lit)) << step.index;
    }
  }
  // The figure's field stands in white on blue.
  EXPECT_EQ(sys.screen.AttributeAt(21, 24), kFigureAttr);
  if (std::string(c.steps.back().figure) == "100%") {
    EXPECT_EQ(sys.screen.AttributeAt(18, 24), kFigureAttr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SmallFile,
    ::testing::Values(
        BarCase{"TenRecords",
                10,
                {{0, " 00%"}, {1, " 10%"}, {2, " 20%"}, {3, " 30%"}, {4, " 40%"}, {5, " 50%"},
                 {6, " 60%"}, {7, " 70%"}, {8, " 80%"}, {9, "100%", 35, true}}},
        // f = 1/40 does not light cell 1; 2/40 does.
        BarCase{"FortyRecordsMeetThresholdsExactly", 40, {{0, " 00%"}, {1, " 02%", 0}, {2, " 05%", 1}}},
        BarCase{"TwentyRecords", 20, {{0, " 00%"}, {1, " 05%", 1}}},
        BarCase{"ThreeRecords", 3, {{0, " 00%"}, {1, " 33%", 13}, {2, "100%", 26, true}}},
        BarCase{"OneRecord", 1, {{0, "100%", 0, true}}}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

TEST_F(Bar, NoCallLeavesTheBarUnlitAndTheFieldBlank) {
  EXPECT_EQ(Cells(), LitThen(0));
  EXPECT_EQ(Figure(), "    ");
}

// Every record of several file sizes against the long way round; 4001
// records reach quotients that round to 1.000 before the last record.
TEST_F(Bar, EveryRecordMatchesTheLongWay) {
  for (std::int32_t count : {2, 7, 40, 333, 4001}) {
    driver::ShowUnlitBar();
    for (std::int32_t i = 0; i < count; ++i) {
      Show(count, i);
      ASSERT_EQ(Cells(), ExpectedCells(count, i)) << count << " " << i;
      ASSERT_EQ(Figure().substr(1), ExpectedFigure(count, i).substr(1)) << count << " " << i;
    }
  }
}

TEST_F(Bar, LargeFilesFollowTheWholeQuotient) {
  Show(70000, 0);
  Show(70000, 35000);
  EXPECT_EQ(Figure(), " 50%");
  EXPECT_EQ(Cells(), LitThen(19));
  Show(70000, 69998);
  EXPECT_EQ(Figure(), " 99%");
  EXPECT_EQ(Cells(), LitThen(39));
  Show(70000, 69999);
  EXPECT_EQ(Figure(), "100%");
  EXPECT_EQ(Cells(), LitThen(40));
  EXPECT_EQ(driver::ProgressFigure(2'000'000'000, 2'000'000'001), 99);
  EXPECT_EQ(driver::LitCellsBeforeLast(1'000'000'000, 2'000'000'000), 19);
}

class Panel : public DriverTest {
 protected:
  void SetUp() override {
    TypeLevels(" /S=10 /N=20");
    driver::ResetRecentChanges();
  }
  // The levels taken from the command line as the set-up takes them.
  static void TypeLevels(const char* command_line) {
    support::SetCommandLine(command_line);
    driver::TakeLevels();
  }
  // As the scan does: the line kept, the panel drawn.
  void Change(const std::string& name) {
    driver::KeepRecentChange(name);
    driver::ShowRecentChanges();
  }
  static std::string Line(const std::string& name) {
    std::string line = name + " was upgraded from 10 to 20.";
    line.resize(55, ' ');
    return line;
  }
};

TEST_F(Panel, FillsFromTheTopThenScrolls) {
  Change("USER01");
  EXPECT_EQ(Text(12, 13, 55), Line("USER01"));
  EXPECT_TRUE(SpanIs(12, 13, 55, 0x50));
  EXPECT_EQ(Row(14), "");
  for (int n = 2; n <= 10; ++n) Change("USER" + std::string(n < 10 ? "0" : "") + std::to_string(n));
  for (int i = 0; i < 9; ++i) {
    const int n = i + 2;
    EXPECT_EQ(Text(12, 13 + i, 55), Line("USER" + std::string(n < 10 ? "0" : "") + std::to_string(n)));
  }
  EXPECT_EQ(driver::RecentChangeCount(), 10u);
}

// Many changes on: each row shows exactly its slot's line, as a panel drawn
// afresh would.
TEST_F(Panel, ScrolledRowsHoldTheLastNineLines) {
  for (int n = 1; n <= 30; ++n) Change("U" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 7), 'x'));
  for (int i = 0; i < 9; ++i) {
    const int n = 22 + i;
    EXPECT_EQ(Text(12, 13 + i, 55), Line("U" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 7), 'x')));
    EXPECT_TRUE(SpanIs(12, 13 + i, 55, 0x50));
  }
  EXPECT_EQ(driver::RecentChangeCount(), 30u);
}

TEST_F(Panel, LongLineIsCutTo55AndLeavesNoTrace) {
  const std::string name(31, 'N');  // a 60-character line
  Change(name);
  EXPECT_EQ(Text(12, 13, 55), (name + " was upgraded from 10 to 20.").substr(0, 55));
  EXPECT_EQ(sys.screen.At(67, 13).glyph, ' ');
  EXPECT_EQ(sys.screen.At(67, 13).attribute, 0x07);  // never touched
  for (int n = 0; n < 9; ++n) Change("B");
  EXPECT_EQ(Text(12, 21, 55), Line("B"));
  EXPECT_EQ(Text(12, 13, 55), Line("B"));
}

TEST_F(Panel, EmptyNameAndLevelsAsTyped) {
  TypeLevels(" /S=010 /N=+20");
  Change("");
  EXPECT_EQ(Text(12, 13, 55), std::string(" was upgraded from 010 to +20.") + std::string(25, ' '));
}

TEST_F(Panel, WholeRunShowsChangesTwoToTenAfterTen) {
  std::vector<User> users;
  for (int n = 1; n <= 10; ++n) users.push_back({"USER" + std::to_string(n), 10});
  users.push_back({"OTHER", 3});
  WriteUsers(users);
  std::vector<std::string> panel;
  AtClosingWait([&] {
    for (int row = 12; row <= 22; ++row) panel.push_back(Text(10, row, 61));
  });
  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  ASSERT_EQ(panel.size(), 11u);
  EXPECT_EQ(panel[0], "\xC9" + std::string(59, '\xCD') + "\xBB");
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(panel[1 + i], "\xBA " + Line("USER" + std::to_string(i + 2)) + "   \xBA") << i;
  }
  EXPECT_EQ(panel[10], "\xC8" + std::string(59, '\xCD') + "\xBC");
}

}  // namespace
}  // namespace kestran::testing_driver
