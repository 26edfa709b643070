/*
 * Checks which words of a command line count as GNU-style options and which stay DOS switches. One
 * word is classified on its own first; then whole argument lists are searched for a help or
 * version request, for the directory choice and for a mistyped long option. Each test walks a
 * table or a few literal lists and keeps nothing between cases, so a new case is one more row.
 */
#include "dosrt/gnu_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestran::dosrt {
namespace {

TEST(GnuOptions, OnlyTheWholeArgumentIsAnOption) {
  struct Case {
    const char* argument;
    GnuOption option;
  };
  const std::vector<Case> cases = {
      {"--help", GnuOption::kHelp},     {"--version", GnuOption::kVersion}, {"--HELP", GnuOption::kNone},
      {"--help=1", GnuOption::kNone},   {"--help ", GnuOption::kNone},      {" --help", GnuOption::kNone},
      {"-help", GnuOption::kNone},      {"/--help", GnuOption::kNone},      {"--versions", GnuOption::kNone},
      {"--vers", GnuOption::kNone},     {"--", GnuOption::kNone},           {"", GnuOption::kNone},
      {"--dry-run", GnuOption::kDryRun}, {"--dry-run=1", GnuOption::kNone}, {"--dryrun", GnuOption::kNone},
      {"--DRY-RUN", GnuOption::kNone},  {"--backup", GnuOption::kBackup}, {"--backup=x", GnuOption::kNone},
      {"--BACKUP", GnuOption::kNone},   {"-backup", GnuOption::kNone},
  };
  // The quotes in the message make the blank in "--help " and the empty word visible.
  for (const Case& c : cases) EXPECT_EQ(GnuOptionOf(c.argument), c.option) << '"' << c.argument << '"';
}

TEST(GnuOptions, TheFirstOfHelpAndVersionAnswers) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(FirstInformationOption(Arguments{}), GnuOption::kNone);
  EXPECT_EQ(FirstInformationOption(Arguments{"/S=10", "/N=20", "/?"}), GnuOption::kNone);
  // Position decides, not rank: with --version ahead of --help the answer is kVersion, and swapped
  // it is kHelp.
  EXPECT_EQ(FirstInformationOption(Arguments{"/S=10", "--version", "--help"}), GnuOption::kVersion);
  EXPECT_EQ(FirstInformationOption(Arguments{"--help", "--version"}), GnuOption::kHelp);
  EXPECT_TRUE(GnuOptionGiven(Arguments{"/Q", "--help"}, GnuOption::kHelp));
  EXPECT_FALSE(GnuOptionGiven(Arguments{"/Q", "--help"}, GnuOption::kVersion));
  // --dry-run asks for no information, so the search passes over it and still finds a --version
  // behind it.
  EXPECT_EQ(FirstInformationOption(Arguments{"--dry-run", "/S=10"}), GnuOption::kNone);
  EXPECT_EQ(FirstInformationOption(Arguments{"--dry-run", "--version"}), GnuOption::kVersion);
}

TEST(GnuOptions, TheDirectoryIsTakenWithTheWordAfterTheShortForm) {
  using Arguments = std::vector<std::string>;
  struct Case {
    Arguments arguments;
    DirectoryChoice choice;
    // One flag per argument. The word after -C belongs to the option too, so /srv/bbs is flagged
    // although it starts like a switch, and only /S=1 stays false.
    std::vector<bool> options;
  };
  const std::vector<Case> cases = {
      {{"-C", "/srv/bbs", "/S=1"}, {true, "/srv/bbs", "-C"}, {true, true, false}},
      {{"/S=1", "--directory=bbs"}, {true, "bbs", "--directory"}, {false, true}},
      {{"--directory", "a b", "/Q"}, {true, "a b", "--directory"}, {true, true, false}},
      {{"/S=1", "-C"}, {true, "", "-C"}, {false, true}},
      {{"--directory="}, {true, "", "--directory"}, {true}},
      // Only the exact short form: "-c" and "-CmdLine=X" are DOS words.
      {{"-c", "x", "-CmdLine=X"}, {}, {false, false, false}},
  };
  // A directory left out still counts as given, with an empty name: a final -C and a bare
  // --directory= both do that. The messages use arguments[0], so a case needs at least one
  // argument.
  for (const Case& c : cases) {
    const DirectoryChoice choice = DirectoryOption(c.arguments);
    EXPECT_EQ(choice.given, c.choice.given) << c.arguments[0];
    EXPECT_EQ(choice.directory, c.choice.directory) << c.arguments[0];
    EXPECT_EQ(choice.typed, c.choice.typed) << c.arguments[0];
    EXPECT_EQ(OptionArguments(c.arguments), c.options) << c.arguments[0];
  }
}

TEST(GnuOptions, AnUnknownLongOptionIsNamedWithTheNearestOne) {
  struct Case {
    const char* word;
    const char* nearest;  // nullptr: the word is no slip at all
  };
  // With one dash only an otherwise exact name is reported: -dry-run is, -dryrun passes as a DOS
  // word. With two dashes even --quick, which resembles no option, is reported.
  const std::vector<Case> cases = {
      {"--dryrun", "--dry-run"}, {"--DRY-RUN", "--dry-run"}, {"--dry_run", "--dry-run"},
      {"--dry", "--dry-run"},    {"--dry-run=", "--dry-run"}, {"-dry-run", "--dry-run"},
      {"--bakup", "--backup"},   {"-backup", "--backup"},     {"--Backup", "--backup"},
      {"--vers", "--version"},   {"--versions", "--version"}, {"--hlep", "--help"},
      {"-help", "--help"},       {"--directroy", "--directory"}, {"--x", ""},
      {"--", ""},                {"--quick", ""},              {"-dryrun", nullptr},
      {"-h", nullptr},           {"/--help", nullptr},         {"-C", nullptr},
      {"--help", nullptr},       {"/S=10", nullptr},           {"-Q", nullptr},
  };
  for (const Case& c : cases) {
    const UnknownOption unknown = FirstUnknownOption({"/S=10", c.word});
    // Null expects no report at all, while an empty `nearest` expects the word reported without a
    // suggestion.
    if (c.nearest == nullptr) {
      EXPECT_EQ(unknown.word, "") << c.word;
      continue;
    }
    EXPECT_EQ(unknown.word, c.word);
    EXPECT_EQ(unknown.nearest, c.nearest) << c.word;
  }
  // The DIR of -C is no option of its own, whatever it looks like.
  EXPECT_EQ(FirstUnknownOption({"-C", "--odd-name"}).word, "");
}

}  // namespace
}  // namespace kestran::dosrt
