#include "support/switches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosrt/runtime.h"
#include "dosrt/text_channel.h"
#include "fakes/test_services.h"
#include "support/switch_steps.h"

namespace kestran::support {
namespace {

// One lookup on one command line (as typed after the program name's blank).
// kind: 'N' SwitchNumber, 'T' SwitchText, 'P' SwitchPresent, 'V' SwitchHasValue.
struct Lookup {
  const char* line;
  char kind;
  const char* name;
  std::string expected;
};

std::string Ask(char kind, const char* name) {
  switch (kind) {
    case 'N': return std::to_string(SwitchNumber(name));
    case 'T': return SwitchText(name).str();
    case 'V': return SwitchHasValue(name) ? "true" : "false";
    default: return SwitchPresent(name) ? "true" : "false";
  }
}

void CheckTable(const std::vector<Lookup>& table) {
  for (const Lookup& row : table) {
    SetCommandLine(std::string(" ") + row.line);
    EXPECT_EQ(Ask(row.kind, row.name), row.expected)
        << "line [" << row.line << "] " << row.kind << " " << row.name;
  }
}

TEST(SwitchGrammar, RecognisesSwitchesAsTheyAreTyped) {
  CheckTable({
      {"/S=10 /N=20", 'N', "/S", "10"},
      {"/S=10 /N=20", 'N', "/N", "20"},
      {"-s:10 -n=20", 'N', "/S", "10"},
      {"-s:10 -n=20", 'N', "/N", "20"},
      {"/S=10/N=20", 'N', "/S", "10"},
      {"/S=10/N=20", 'N', "/N", "20"},
      {"/S=10 /S=20", 'N', "/S", "10"},
      {"/SX /S=3", 'N', "/S", "3"},
      {"/S10", 'N', "/S", "10"},
      {"/S 10", 'N', "/S", "0"},
      {"/S 10", 'T', "/S", ""},
      {"/S= 10", 'T', "/S", " 10"},
      {"/S= 10", 'N', "/S", "10"},
      {"/S='10 '", 'N', "/S", "10"},
      {"/S==10", 'T', "/S", "=10"},
      {"/S==10", 'N', "/S", "0"},
      {"/S=/N=20", 'T', "/S", "/N=20"},
      {"/S=/N=20", 'N', "/N", "20"},
      {"/S", 'T', "/S", ""},
      {"/S", 'N', "/S", "0"},
      {"/S", 'P', "/S", "true"},
      {"/S=1-2", 'N', "/S", "1"},
  });
}

TEST(SwitchGrammar, TellsPresenceByTheCharacterAfterTheName) {
  CheckTable({
      {"/LOG=C:\\LOGS\\RUN.TXT /L", 'T', "/LOG", "C:\\LOGS\\RUN.TXT"},
      {"/LOG=C:\\LOGS\\RUN.TXT /L", 'P', "/L", "true"},
      {"/LOG=X.LOG", 'P', "/LOG", "true"},
      {"/LOG=X.LOG", 'P', "/L", "false"},
      {"/LOG A", 'P', "/LOG", "true"},
      {"/LOG A", 'T', "/LOG", ""},
      {"/LOG=A /LOGX", 'P', "/LOG", "false"},
      {"/LOG=A /LOGX", 'T', "/LOG", "A"},
      {"/QUICK", 'P', "/Q", "false"},
      {"/Q", 'P', "/Q", "true"},
      {"/Q:1", 'P', "/Q", "true"},
      {"/L=1", 'P', "/L", "true"},
      {"/H", 'P', "/H", "true"},
      {"/H", 'P', "/?", "false"},
      {"/?", 'P', "/?", "true"},
      {"/q", 'P', "/Q", "true"},
      {"-q", 'P', "/Q", "true"},
      {"/Q'", 'P', "/Q", "true"},
      {"/Q\"", 'P', "/Q", "true"},
      {"/Q-L", 'P', "/L", "true"},
      {"/QL", 'P', "/L", "false"},
      {"/L/Q", 'P', "/L", "true"},
      // Found wherever its text occurs, even inside another word's value.
      {"/LOG=A/Q", 'P', "/Q", "true"},
      {"/Sa", 'P', "/SA", "true"},
  });
}

TEST(SwitchGrammar, TellsAValueGivenEvenWhereALaterTextHidesTheSwitch) {
  CheckTable({
      {"/LOG='/srv/bbs/logs/x.log'", 'P', "/LOG", "false"},
      {"/LOG='/srv/bbs/logs/x.log'", 'V', "/LOG", "true"},
      {"/LOG='/srv/bbs/logs/x.log'", 'T', "/LOG", "/srv/bbs/logs/x.log"},
      {"/LOG=A /LOGX", 'V', "/LOG", "true"},
      {"-log:A", 'V', "/LOG", "true"},
      {"/LOG", 'V', "/LOG", "false"},
      {"/LOG=", 'V', "/LOG", "true"},
      {"/LOGX", 'V', "/LOG", "false"},
      {"/LOG A", 'V', "/LOG", "false"},
      {"/L", 'V', "/LOG", "false"},
  });
}

TEST(SwitchGrammar, TakesValuesUpToTheNextSwitchOutsideQuotes) {
  CheckTable({
      {"/LOG=MY-RUN.LOG", 'T', "/LOG", "MY"},
      {"/LOG='MY-RUN.LOG'", 'T', "/LOG", "MY-RUN.LOG"},
      {"/LOG='A B' /Q", 'T', "/LOG", "A B"},
      {"/LOG='A B' /Q", 'P', "/Q", "true"},
      // Either quote closes what either opened; neither is kept.
      {"/LOG='A B\" /Q", 'T', "/LOG", "A B"},
      {"/LOG=\"A B' /Q", 'T', "/LOG", "A B"},
      {"/LOG=\"A B\" /Q", 'T', "/LOG", "A B"},
      // An unclosed quote runs to the end of the line.
      {"/LOG='A B /Q", 'T', "/LOG", "A B /Q"},
      // Quotes toggle inside a value, too.
      {"/LOG=A' 'B-C", 'T', "/LOG", "A B"},
      {"/LOG=''", 'T', "/LOG", ""},
      // A "-" counts as "/" in names but stays itself in values.
      {"/LOG='-X-'", 'T', "/LOG", "-X-"},
      {"-log=-x", 'T', "/LOG", "-x"},
      {"/LOG:/A", 'T', "/LOG", "/A"},
      {"/LOG=:A", 'T', "/LOG", ":A"},
      {"/S=10", 'T', "/s", "10"},
      {"/S=Mixed", 'T', "/S", "Mixed"},
  });
}

TEST(SwitchGrammar, ConvertsNumbersWholeOrNotAtAll) {
  CheckTable({
      {"/S=$1F", 'N', "/S", "31"},
      {"/S=$1f", 'N', "/S", "31"},
      {"/S=-5", 'N', "/S", "-5"},
      {"/S=+7", 'N', "/S", "7"},
      {"/S=1x", 'N', "/S", "0"},
      {"/S=2147483647", 'N', "/S", "2147483647"},
      {"/S=2147483648", 'N', "/S", "0"},
      {"/S='-2147483647'", 'N', "/S", "-2147483647"},
      {"/S='-2147483648'", 'N', "/S", "0"},
      {"/S=99999999999999999999", 'N', "/S", "0"},
      {"/S=00000000000000000042", 'N', "/S", "42"},
      {"/S=$FFFFFFFF", 'N', "/S", "-1"},
      {"/S=$7FFFFFFF", 'N', "/S", "2147483647"},
      {"/S=$80000000", 'N', "/S", "-2147483648"},
      {"/S='-$80000000'", 'N', "/S", "-2147483648"},
      {"/S='-$1'", 'N', "/S", "-1"},
      {"/S='-$FFFFFFFF'", 'N', "/S", "1"},
      {"/S=+$10", 'N', "/S", "16"},
      {"/S=$100000000", 'N', "/S", "0"},
      {"/S=$000000001", 'N', "/S", "1"},
      {"/S=$", 'N', "/S", "0"},
      {"/S=$G", 'N', "/S", "0"},
      {"/S=$$1", 'N', "/S", "0"},
      {"/S=+", 'N', "/S", "0"},
      {"/S='-'", 'N', "/S", "0"},
      {"/S='--1'", 'N', "/S", "0"},
      {"/S=+-1", 'N', "/S", "0"},
      {"/S=1F", 'N', "/S", "0"},
      {"/S='1 2'", 'N', "/S", "0"},
      {"/S='  12  '", 'N', "/S", "12"},
      {"/S=' '", 'N', "/S", "0"},
      {"/S=0", 'N', "/S", "0"},
      {"/S=-0", 'N', "/S", "0"},
      {"/S=010", 'T', "/S", "010"},
      {"/S=010", 'N', "/S", "10"},
  });
}

// SwitchNumber's 0 stands for three things; the form tells them apart.
TEST(SwitchGrammar, TellsAnAbsentSwitchFromAValueThatIsNoNumber) {
  struct Case {
    const char* line;
    NumberForm form;
    std::int32_t value;
  };
  const Case cases[] = {
      {"", NumberForm::kAbsent, 0},
      {"/N=20", NumberForm::kAbsent, 0},
      {"/S=0", NumberForm::kNumber, 0},
      {"/S=10", NumberForm::kNumber, 10},
      {"/S10", NumberForm::kNumber, 10},
      {"/S= 10", NumberForm::kNumber, 10},
      {"/S=$1F", NumberForm::kNumber, 31},
      {"/S=-5", NumberForm::kNumber, -5},
      {"/S=65546", NumberForm::kNumber, 65546},
      {"/S=", NumberForm::kNotANumber, 0},
      {"/S", NumberForm::kNotANumber, 0},
      {"/S 10", NumberForm::kNotANumber, 0},
      {"-s 10", NumberForm::kNotANumber, 0},
      {"/S=2O", NumberForm::kNotANumber, 0},
      {"/S=10x", NumberForm::kNotANumber, 0},
      {"/S=+", NumberForm::kNotANumber, 0},
      {"/S=$", NumberForm::kNotANumber, 0},
      {"/S=2147483648", NumberForm::kNotANumber, 0},
      {"/S=$100000000", NumberForm::kNotANumber, 0},
  };
  for (const Case& c : cases) {
    SetCommandLine(std::string(" ") + c.line);
    std::int32_t value = -1;
    EXPECT_EQ(SwitchNumberForm("/S", value), c.form) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    EXPECT_EQ(SwitchNumber("/S"), c.value) << c.line;
  }
}

// "-s 10" reads as a switch without a value; the first such one among the
// words, with its number, is found as typed.
TEST(SwitchGrammar, FindsABlankWhereTheValueSeparatorBelongs) {
  struct Case {
    const char* line;
    const char* typed;  // nullptr: none found
    const char* number;
    int position;
  };
  const Case cases[] = {
      {"-s 10 -n 20", "-s", "10", 2},
      {"/N=20 /s  $1F", "/s", "$1F", 8},
      {"/S -5", "/S", "-5", 2},
      {"-n 20 -s 10", "-s", "10", 8},
      {"/S=10", nullptr, "", 0},
      {"/S", nullptr, "", 0},
      {"/S ", nullptr, "", 0},
      {"/S /N=20", nullptr, "", 0},      // the next word is a switch
      {"/S 2O /S 7", "/S", "7", 8},     // a word that is no number is passed over
      {"/LOGS 10", nullptr, "", 0},     // a longer name is another switch
      {"X/S 10", nullptr, "", 0},       // inside a word
      {"/S\t10", nullptr, "", 0},
  };
  for (const Case& c : cases) {
    SetCommandLine(std::string(" ") + c.line);
    BlankBeforeNumber found;
    ASSERT_EQ(FindBlankBeforeNumber("/S", found), c.typed != nullptr) << c.line;
    if (c.typed == nullptr) continue;
    EXPECT_EQ(found.typed, c.typed) << c.line;
    EXPECT_EQ(found.number, c.number) << c.line;
    EXPECT_EQ(found.position, c.position) << c.line;
  }
}

TEST(SwitchGrammar, EmptyCommandLineAnswersAbsenceToEverything) {
  for (const char* line : {"", " "}) {
    SetCommandLine(line);
    for (const char* name : {"/S", "/N", "/Q", "/L", "/LOG", "/?", "/H", "/CmdLine"}) {
      EXPECT_FALSE(SwitchPresent(name)) << name;
      EXPECT_EQ(SwitchText(name), "") << name;
      EXPECT_EQ(SwitchNumber(name), 0) << name;
    }
  }
  SetCommandLine("");
  EXPECT_EQ(FindSwitch("/S", true), 0);
}

TEST(SwitchGrammar, FindSwitchGivesTheFirstAcceptedOrTheLastOccurrence) {
  SetCommandLine(" /SX /SY /S=1");
  EXPECT_EQ(FindSwitch("/S", true), 10);
  EXPECT_EQ(FindSwitch("/S", false), 10);  // none accepted: the last one
  SetCommandLine(" /SX /SY");
  EXPECT_EQ(FindSwitch("/S", true), 6);
  EXPECT_EQ(FindSwitch("/Q", true), 0);
  // The name at the very end is accepted either way.
  SetCommandLine(" /A /S");
  EXPECT_EQ(FindSwitch("/S", true), 5);
  EXPECT_EQ(FindSwitch("/S", false), 5);
  // Overlapping occurrences: the search goes on one character further.
  SetCommandLine(" ---=1");
  EXPECT_EQ(FindSwitch("//", true), 3);
}

TEST(SwitchGrammar, ExtractSwitchValueAtTheEdgesOfTheLine) {
  SetCommandLine(" /S=ab");
  EXPECT_EQ(ExtractSwitchValue(7), "");   // beyond the end
  EXPECT_EQ(ExtractSwitchValue(6), "b");  // the last character
  EXPECT_EQ(ExtractSwitchValue(4), "ab");
  EXPECT_EQ(ExtractSwitchValue(1), "");   // a switch start
  SetCommandLine(" /S=");
  EXPECT_EQ(ExtractSwitchValue(4), "");   // a separator with nothing behind it
}

TEST(SwitchGrammar, HandlesAFullLineAtEveryPosition) {
  std::string line = " /N=2";
  line += std::string(255 - line.size() - 5, 'x');
  line += " /S=7";
  ASSERT_EQ(line.size(), 255u);
  SetCommandLine(line);
  EXPECT_EQ(SwitchNumber("/S"), 7);
  EXPECT_EQ(SwitchNumber("/N"), 0);  // its value runs into the x's
  SetCommandLine(std::string(253, ' ') + "/Q");
  EXPECT_TRUE(SwitchPresent("/Q"));
  SetCommandLine(std::string(300, 'a'));
  EXPECT_EQ(CommandLine().size(), 255u);
  EXPECT_FALSE(SwitchPresent(std::string(300, 'a')));
}

TEST(SwitchText, TrimSpacesAndUpperCaseTouchOnlyTheirBytes) {
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("    "), "");
  EXPECT_EQ(TrimSpaces(""), "");
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
  EXPECT_EQ(UpperCaseText("az AZ 09 {}`@"), "AZ AZ 09 {}`@");
  EXPECT_EQ(UpperCaseText("\x84\x94\x81"), "\x84\x94\x81");  // code page 437 letters stay
}

// The command line from the arguments and a switch file.
class SwitchFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dosrt::ResetRuntime(); }
  void Load(std::vector<std::string> arguments) {
    platform_.SetArguments(std::move(arguments));
    LoadCommandLine();
  }
  fakes::TestServices platform_;
};

TEST_F(SwitchFileTest, TheCommandTailAloneWithoutASwitchFile) {
  Load({"/S=10", "/N=20"});
  EXPECT_EQ(CommandLine(), " /S=10 /N=20");
  Load({});
  EXPECT_EQ(CommandLine(), "");
  EXPECT_FALSE(SwitchPresent("/S"));
}

TEST_F(SwitchFileTest, AppendsTheLinesOfTheFile) {
  platform_.dir.Write("ARGS.TXT", "/S=5\r\n/N=6\r\n");
  Load({"/CmdLine=ARGS.TXT", "/S=1"});
  EXPECT_EQ(CommandLine(), " /CmdLine=ARGS.TXT /S=1 /S=5 /N=6");
  EXPECT_EQ(SwitchNumber("/S"), 1);  // the command tail comes first
  EXPECT_EQ(SwitchNumber("/N"), 6);
}

TEST_F(SwitchFileTest, NameMatchesWithoutRegardToCase) {
  platform_.dir.Write("ARGS.TXT", "/Q");
  Load({"-cmdline:args.txt"});
  EXPECT_EQ(CommandLine(), " -cmdline:args.txt /Q");
}

// CR LF, CR alone and LF alone each end a line; control bytes at the end of
// a line (a tab, a stray CR of a mixed file) never reach a value.
TEST_F(SwitchFileTest, SplitsLinesAtEveryKindOfLineEnd) {
  struct Case {
    std::string bytes;
    std::string appended;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"/A", " /A"},
      {"/A\r\n/B", " /A /B"},
      {"/A\n/B\n", " /A /B"},               // Linux line ends
      {"/A\r/B\r", " /A /B"},               // a carriage return alone
      {"/A\r\n/B\n/C\r/D", " /A /B /C /D"},  // mixed
      {"/A\r\n\n/B", " /A  /B"},            // CR LF, then an empty line
      {"/A\n\r/B", " /A  /B"},               // LF, then an empty line
      {"/A\r\n\r\n/B\r\n", " /A  /B"},      // an empty line adds a blank
      {"/A\t\r\n/B \t\n", " /A /B "},       // trailing tabs go, blanks stay
      {"/A\x01\x7f\n", " /A"},
      {"/A\r\n\x1a/B\r\n", " /A"},          // a Ctrl-Z ends the file
      {"/A\x1a/B", " /A"},
      {std::string("/A\x01\xff\x00\x7f", 6) + "\r\n", " /A\x01\xff"},
  };
  for (const Case& c : cases) {
    platform_.dir.Write("SW.TXT", c.bytes);
    Load({"/CmdLine=SW.TXT"});
    std::string line = CommandLine().str();
    EXPECT_EQ(line.substr(16), c.appended) << "file [" << c.bytes << "]";
  }
}

TEST_F(SwitchFileTest, ALongLineIsReadAsItsFirst255Characters) {
  std::string long_line = "/N=1" + std::string(296, 'x');
  platform_.dir.Write("S", long_line + "\r\n/Q\r\n");
  Load({"/CmdLine=S"});
  EXPECT_EQ(CommandLine().str(), (" /CmdLine=S " + long_line).substr(0, 255));
  EXPECT_FALSE(SwitchPresent("/Q"));  // no room is left for the next line
}

TEST_F(SwitchFileTest, ACutLineDoesNotSpillIntoTheNextRead) {
  // The line split the switch file is read with: a cut line's rest is
  // skipped, not read as the next line (the command line itself is full by
  // then, so the channel is asked directly).
  std::string first = std::string(255, 'a') + std::string(45, 'b');
  platform_.dir.Write("S", first + "\r\n/Q\r\n");
  dosrt::TextChannel probe;  // the same split the switch file sees
  probe.Assign("S");
  ASSERT_EQ(probe.Reset(), 0);
  ShortString line;
  ASSERT_EQ(probe.ReadLine(line), 0);
  EXPECT_EQ(line.str(), std::string(255, 'a'));
  ASSERT_EQ(probe.ReadLine(line), 0);
  EXPECT_EQ(line, "/Q");
  ASSERT_EQ(probe.Close(), 0);
}

TEST_F(SwitchFileTest, TheCommandLineIsCutAt255) {
  std::vector<std::string> arguments = {"/CmdLine=SW.TXT"};
  for (int i = 0; i < 60; ++i) arguments.push_back("/X" + std::to_string(i));
  platform_.dir.Write("SW.TXT", "/S=5\r\n");
  Load(arguments);
  EXPECT_EQ(CommandLine().size(), 255u);
  EXPECT_FALSE(SwitchPresent("/S"));
  // A long tail alone is cut too, and not at DOS's 127.
  Load(std::vector<std::string>(100, "/Q"));
  EXPECT_EQ(CommandLine().size(), 255u);
}

TEST_F(SwitchFileTest, AMissingFileOrADirectoryIsIgnored) {
  Load({"/CmdLine=NOSUCH.TXT", "/S=2"});
  EXPECT_EQ(CommandLine(), " /CmdLine=NOSUCH.TXT /S=2");
  std::filesystem::create_directory("SUBDIR");
  Load({"/CmdLine=SUBDIR", "/S=2"});
  EXPECT_EQ(CommandLine(), " /CmdLine=SUBDIR /S=2");
  Load({"/CmdLine=NODIR\\X.TXT"});
  EXPECT_EQ(CommandLine(), " /CmdLine=NODIR\\X.TXT");
  EXPECT_EQ(dosrt::runtime.ExitStatus, 0);
}

TEST_F(SwitchFileTest, AnOpenFailureOfAnyKindIsIgnored) {
  platform_.dir.Write("SW.TXT", "/S=5\r\n");
  platform_.files.FailOpens(5);
  Load({"/CmdLine=SW.TXT"});
  EXPECT_EQ(CommandLine(), " /CmdLine=SW.TXT");
}

TEST_F(SwitchFileTest, AnEmptyNameReadsNoFile) {
  Load({"/CmdLine="});
  Load({"/CmdLine", "/S=1"});
  Load({"/CmdLine:"});
  EXPECT_EQ(platform_.files.opens, 0);
}

TEST_F(SwitchFileTest, TheNameFollowsTheGrammarOfEveryValue) {
  platform_.dir.Write("ARGS.TXT", "/Q");
  Load({"/CmdLineARGS.TXT"});  // as /S10 gives 10
  EXPECT_TRUE(SwitchPresent("/Q"));
  platform_.dir.Write("MY RUN.TXT", "/N=3");
  Load({"/CmdLine='MY RUN.TXT'"});
  EXPECT_EQ(SwitchNumber("/N"), 3);
}

TEST_F(SwitchFileTest, ACmdLineInsideTheFileIsNotFollowed) {
  platform_.dir.Write("ONE.TXT", "/CmdLine=TWO.TXT\r\n/S=1\r\n");
  platform_.dir.Write("TWO.TXT", "/N=2\r\n");
  Load({"/CmdLine=ONE.TXT"});
  EXPECT_EQ(CommandLine(), " /CmdLine=ONE.TXT /CmdLine=TWO.TXT /S=1");
  EXPECT_EQ(SwitchNumber("/N"), 0);
  EXPECT_EQ(platform_.files.opens, 1);
}

TEST_F(SwitchFileTest, AReadFailureIsAFatalRunTimeError) {
  platform_.dir.Write("SW.TXT", "/S=5\r\n");
  platform_.files.FailRead(1, 100);
  EXPECT_THROW(Load({"/CmdLine=SW.TXT"}), dosrt::ProgramEnd);
  EXPECT_EQ(dosrt::runtime.ExitStatus, 100);
  EXPECT_TRUE(dosrt::runtime.ErrorAt.Pending());
}

TEST_F(SwitchFileTest, AReadFailureLaterInALongFileIsFatalToo) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += "/X\r\n";  // more than one buffer load
  platform_.dir.Write("SW.TXT", bytes);
  platform_.files.FailRead(2, 100);
  EXPECT_THROW(Load({"/CmdLine=SW.TXT"}), dosrt::ProgramEnd);
  EXPECT_EQ(dosrt::runtime.ExitStatus, 100);
}

}  // namespace
}  // namespace kestran::support
