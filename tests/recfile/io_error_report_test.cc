// The framed I/O error report, the status texts, the alarm and the version
// line.
#include <algorithm>

#include "engine_fixture.h"
#include "recfile/hidden_word.h"
#include "recfile/io_error_report.h"
#include "recfile/io_error_texts.h"
#include "recfile/record_file.h"
#include "recfile/status_texts.h"
#include "recfile/text_file.h"
#include "recfile/version_line.h"

namespace kestran::recfile {
namespace {

using testing::EngineTest;
using testing::RunStep;

// Fifty characters wide, the same width in which the message and the status text are centred
// between the two frame lines.
const std::string kFrame = "------- An Unexpected IOError Has Occurred -------";

class ReportTest : public EngineTest {
 protected:
  // A report of a nonzero status ends the program by an exception, so it runs inside RunStep,
  // which catches that and lets the test go on to look at the screen, the speaker and the clock.
  testing::Outcome Report(std::int32_t status, std::string_view message) {
    return RunStep([&] { ReportIoError(status, message); });
  }
};

// Zero means no error: the call must come back to its caller and leave no trace on the screen, the
// speaker or the clock, so callers may report after every operation without testing first.
TEST_F(ReportTest, StatusZeroReturnsWithoutOutput) {
  auto outcome = Report(0, "Whoops!  An error occurred opening KESTRAN.LOG!");
  EXPECT_FALSE(outcome.ended);
  EXPECT_TRUE(ScreenLines().empty());
  EXPECT_TRUE(sys.speaker.tones.empty());
  EXPECT_EQ(sys.clock.sleeps, 0);
}

TEST_F(ReportTest, LogThatCannotBeOpenedGivesTheFramedReport) {
  auto outcome = Report(5, "Whoops!  An error occurred opening KESTRAN.LOG!");
  ASSERT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.fatal);  // a normal end, not a run-time error
  EXPECT_EQ(outcome.ExitCode(), 5);
  // The indents follow from (50 - length) / 2, rounded down: the message has 47 characters and
  // gets 1 space, "(5) Access denied" has 17 and gets 16.
  EXPECT_EQ(FirstRows(9), (std::vector<std::string>{
                              "",
                              kFrame,
                              "",
                              " Whoops!  An error occurred opening KESTRAN.LOG!",
                              std::string(16, ' ') + "(5) Access denied",
                              "",
                              kFrame,
                              "",
                              "",
                          }));
  // Eight lines are written, each with its line end, so the cursor rests at the start of the
  // ninth.
  EXPECT_EQ(sys.screen.cursor_row, 9);
  EXPECT_EQ(sys.screen.cursor_column, 1);
  // The frame lines are bright; the rest in the normal attribute.
  for (int column = 1; column <= 50; ++column) {
    EXPECT_EQ(sys.screen.AttributeAt(column, 2), 0x0F);
    EXPECT_EQ(sys.screen.AttributeAt(column, 7), 0x0F);
    EXPECT_EQ(sys.screen.AttributeAt(column, 4), 0x07);
  }
  // The bright attribute must not outlast the frame, or later output would be bright too.
  EXPECT_EQ(sys.screen.text_attribute, 0x07);
  EXPECT_EQ(sys.clock.slept_ms, 500u);
}

TEST_F(ReportTest, MissingRecordStatusEndsWithExitCodeOne) {
  auto outcome = Report(StatusNoRecord, "INIT for this file reported bad return code");
  EXPECT_EQ(outcome.ExitCode(), 1);
  // -255 is 0xFF01 in its low 16 bits, and the exit code is the low byte of that, 1.
  EXPECT_EQ(outcome.exit_status & 0xFFFF, 0xFF01);
  // The text in the table ends in a space that the centring does not count: 44 characters give an
  // indent of 3, where 45 would give 2.
  EXPECT_EQ(FirstRows(5)[4], "   (-255) Unknown error occurred - save number!");
}

// Reads the whole 80-column row, since FirstRows would strip the trailing spaces that show the
// message was printed untrimmed.
TEST_F(ReportTest, MessageIsCentredOnItsTrimmedLengthAndPrintedUnchanged) {
  Report(2, "   Lost it   ");
  // Trimmed length 7: 21 spaces, then the message with its own spaces.
  EXPECT_EQ(sys.screen.RowText(4), std::string(21, ' ') + "   Lost it   " + std::string(46, ' '));
  EXPECT_EQ(FirstRows(5)[4], std::string(16, ' ') + "(2) File not found");
}

TEST_F(ReportTest, LongMessageStartsAtTheCursorColumn) {
  std::string message(49, 'm');
  // With 49 characters (50 - 49) / 2 rounds down to 0, so no indent is left.
  Report(103, message);
  EXPECT_EQ(FirstRows(4)[3], message);
  EXPECT_EQ(FirstRows(5)[4], std::string(14, ' ') + "(103) File not opened");
}

TEST_F(ReportTest, BothObjectsReportTheirOwnStatus) {
  RecordFile records;
  records.IoStatus = 101;
  EXPECT_EQ(RunStep([&] { records.ReportError("records"); }).ExitCode(), 101);
  TextFile log;
  // OpenStatus is set to a different value from IoStatus to show that only IoStatus decides
  // whether the report ends the program.
  log.OpenStatus = 3;
  log.IoStatus = 0;
  EXPECT_FALSE(RunStep([&] { log.ReportError("log"); }).ended);
  log.IoStatus = 3;
  EXPECT_EQ(RunStep([&] { log.ReportError("log"); }).ExitCode(), 3);
}

TEST_F(ReportTest, ExitCodeIsTheLowByteOfTheStatus) {
  // 0x10105 is 65797. Its low byte gives exit code 5, but the text is looked up by the low 16
  // bits, 0x0105, which have none, so this does not read as "Access denied".
  EXPECT_EQ(Report(0x10105, "wide").ExitCode(), 5);
  EXPECT_EQ(FirstRows(5)[4], std::string(2, ' ') + "(65797) Unknown error occurred - save number!");
}

TEST_F(ReportTest, AlarmRisesAndFallsSixTimesThenFallsSilent) {
  Report(5, "alarm");
  const std::vector<int>& tones = sys.speaker.tones;
  // Twelve sweeps of 1761 tones each. Both ends belong to a sweep, so 3520 and 1760 sound twice in
  // a row where the direction turns.
  ASSERT_EQ(tones.size(), 21132u);
  std::size_t at = 0;
  for (int sweep = 0; sweep < 12; ++sweep) {
    bool rising = sweep % 2 == 0;
    for (int step = 0; step <= 1760; ++step, ++at) {
      ASSERT_EQ(tones[at], rising ? 1760 + step : 3520 - step) << at;
    }
  }
  EXPECT_EQ(sys.speaker.offs, 1);
  // The one switch-off comes after the last tone; an earlier one would have recorded a smaller
  // count.
  EXPECT_EQ(sys.speaker.tones_at_off, std::vector<std::size_t>{21132});
}

TEST_F(ReportTest, ConsoleThatCannotBeWrittenIsFatal) {
  sys.display.console_failure = 29;
  auto outcome = Report(5, "x");
  sys.display.console_failure = 0;
  // The console's own failure replaces the status being reported: the program ends with run-time
  // error 29, not with a normal end and code 5.
  EXPECT_TRUE(outcome.fatal);
  EXPECT_EQ(outcome.exit_status, 29);
}

// Status texts.
TEST(StatusTextTest, TextsCover126CodesEachWithinTheReportsField) {
  int covered = 0;
  // Walks through every 16-bit code. The counter is an int because an int16_t could never exceed
  // 32767 and the loop would not end.
  for (int code = -32768; code <= 32767; ++code) {
    const std::string_view text = StatusText(static_cast<std::int16_t>(code));
    if (text == kUnknownStatusText) continue;
    ++covered;
    EXPECT_LE(text.size(), 50u) << code;
  }
  EXPECT_EQ(covered, 126);
}

TEST(StatusTextTest, TextsAsListed) {
  struct Case {
    std::int32_t code;
    std::string_view text;
  } cases[] = {
      {2, "(2) File not found"},
      {20, "(20) Unknow unit"},
      {37, "(37) Reserved error code"},
      {49, "(49) Reserved error code"},
      {75, "(75) Reserved error code"},
      {81, "(81) Reserved error code"},
      {87, "(87) Inavlid parameter"},
      {89, "(89) Unknown error occurred - save number! "},
      {153, "(153) Unexpected end of file"},
      {162, "(162) Hardware failure"},
      {163, "(163) Unknown error occurred - save number! "},
      {203, "(203) Heap Overflow Error"},
      {243, "(243) Too many open files"},
      {255, "(255) File disappeared"},
      {StatusNoRecord, "(-255) Unknown error occurred - save number! "},
      // The low 16 bits find the text; the number shown is the whole value,
      // at most 5 characters of it.
      {0x10002, "(65538) File not found"},
      {0x1000005, "(16777) Access denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(IoErrorText(c.code), c.text) << c.code;
}

TEST(TrimUpperTest, TrimsSpacesAndRaisesLetters) {
  EXPECT_EQ(TrimUpper("  abc Z09 xyz  "), "ABC Z09 XYZ");
  EXPECT_EQ(TrimUpper("     "), "");
  // Only the ASCII letters change; the byte above 0x7F and the inner tab pass through.
  EXPECT_EQ(TrimUpper("\x84t\tq"), "\x84T\tQ");
}

TEST(CentringIndentTest, HalfTheRoomLeftInFiftyColumns) {
  EXPECT_EQ(CentringIndent(0).size(), 25u);
  EXPECT_EQ(CentringIndent(1).size(), 24u);
  EXPECT_EQ(CentringIndent(44).size(), 3u);
  EXPECT_EQ(CentringIndent(47).size(), 1u);
  EXPECT_EQ(CentringIndent(48).size(), 1u);
  EXPECT_EQ(CentringIndent(49).size(), 0u);
  EXPECT_EQ(CentringIndent(255).size(), 0u);
  // A negative length would ask for (50 + 200) / 2 = 125 spaces; the indent is capped at the
  // field's 50.
  EXPECT_EQ(CentringIndent(-200).size(), 50u);
  EXPECT_EQ(CentringIndent(10).str(), std::string(20, ' '));
}

// Each character is XORed with the key character at its place, the key repeating, so a second pass
// with the same key undoes the first. At counts from 1.
TEST(ScrambleTextTest, TheSameKeyRestoresTheText) {
  ShortString scrambled = ScrambleText("Level adjust", "k3y");
  EXPECT_EQ(scrambled.size(), 12u);
  EXPECT_EQ(scrambled.At(1), 'L' ^ 'k');
  EXPECT_EQ(scrambled.At(2), 'e' ^ '3');
  EXPECT_EQ(scrambled.At(4), 'e' ^ 'k');  // the key starts over
  EXPECT_EQ(ScrambleText(scrambled, "k3y"), "Level adjust");
  EXPECT_EQ(ScrambleText("abc", ""), "abc");
}

// The version line: the hidden word is computed from its stored form.
class VersionLineTest : public EngineTest {
 protected:
  std::string Word() const { return ScrambleText(HiddenWordScrambled(), HiddenWordKey()).str(); }
  // Clears the screen first, so that a line shown for an earlier set of arguments is not taken for
  // this one's.
  std::vector<std::string> ShownFor(std::vector<std::string> arguments) {
    sys.screen.Reset();
    sys.SetArguments(std::move(arguments));
    ShowVersionIfAsked();
    return ScreenLines();
  }
};

TEST_F(VersionLineTest, HiddenWordIsFourCharactersUnderAThreeCharacterKey) {
  const std::string word = Word();
  EXPECT_EQ(word.size(), 4u);
  EXPECT_EQ(HiddenWordKey().size(), 3u);
  EXPECT_NE(HiddenWordScrambled(), word);
  // The cast keeps characters above 0x7F from comparing as negative where char is signed; the
  // bound rules out spaces and control characters.
  for (char c : word) EXPECT_GT(static_cast<unsigned char>(c), 32);
  // A word of letters, so that a change of case makes another word.
  EXPECT_TRUE(std::any_of(word.begin(), word.end(), [](char c) { return std::isalpha(c); }));
}

// The comparison covers case, length and place: a longer word, a three-character beginning or the
// word in second place shows nothing, while further arguments after it do no harm.
TEST_F(VersionLineTest, ShownOnlyForTheExactFirstWord) {
  const std::string word = Word();
  std::string flipped = word;
  for (char& c : flipped) c = std::isupper(c) ? std::tolower(c) : std::toupper(c);
  const std::vector<std::string> shown{"K_RF version 1.0"};
  EXPECT_EQ(ShownFor({word}), shown);
  EXPECT_EQ(ShownFor({word, "/S=10", "/N=20"}), shown);
  EXPECT_TRUE(ShownFor({flipped}).empty());
  EXPECT_TRUE(ShownFor({}).empty());
  EXPECT_TRUE(ShownFor({word + "x"}).empty());
  EXPECT_TRUE(ShownFor({word.substr(0, 3)}).empty());
  EXPECT_TRUE(ShownFor({"/S=10", word}).empty());
  // Both arguments of the last call are still there for whoever reads the line next.
  EXPECT_EQ(sys.services.arguments.size(), 2u);  // nothing taken off the line
}

}  // namespace
}  // namespace kestran::recfile
