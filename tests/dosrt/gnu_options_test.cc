/*
 * Feeds single arguments to GnuOptionOf and whole argument lists to FirstInformationOption and
 * GnuOptionGiven, and compares the options they name.
 */
#include "dosrt/gnu_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestran::platform {
namespace {

TEST(GnuOptions, OnlyTheWholeArgumentIsAnOption) {
  struct Case {
    const char* argument;
    GnuOption option;
  };
  // The match is exact, down to case and blanks: an added value, a letter too many or too few, or
  // a single dash gives kNone.
  const std::vector<Case> cases = {
      {"--help", GnuOption::kHelp},     {"--version", GnuOption::kVersion}, {"--HELP", GnuOption::kNone},
      {"--help=1", GnuOption::kNone},   {"--help ", GnuOption::kNone},      {" --help", GnuOption::kNone},
      {"-help", GnuOption::kNone},      {"/--help", GnuOption::kNone},      {"--versions", GnuOption::kNone},
      {"--vers", GnuOption::kNone},     {"--", GnuOption::kNone},           {"", GnuOption::kNone},
      {"--dry-run", GnuOption::kDryRun}, {"--dry-run=1", GnuOption::kNone}, {"--dryrun", GnuOption::kNone},
      {"--DRY-RUN", GnuOption::kNone},  {"--backup", GnuOption::kBackup}, {"--backup=x", GnuOption::kNone},
      {"--BACKUP", GnuOption::kNone},   {"-backup", GnuOption::kNone},
  };
  // The quotes in the message make a stray blank, as in "--help ", visible when a row fails.
  for (const Case& c : cases) EXPECT_EQ(GnuOptionOf(c.argument), c.option) << '"' << c.argument << '"';
}

TEST(GnuOptions, TheFirstOfHelpAndVersionAnswers) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(FirstInformationOption(Arguments{}), GnuOption::kNone);
  EXPECT_EQ(FirstInformationOption(Arguments{"/S=10", "/N=20", "/?"}), GnuOption::kNone);
  // The place in the list decides between these two, so swapping them swaps the answer.
  EXPECT_EQ(FirstInformationOption(Arguments{"/S=10", "--version", "--help"}), GnuOption::kVersion);
  EXPECT_EQ(FirstInformationOption(Arguments{"--help", "--version"}), GnuOption::kHelp);
  EXPECT_TRUE(GnuOptionGiven(Arguments{"/Q", "--help"}, GnuOption::kHelp));
  EXPECT_FALSE(GnuOptionGiven(Arguments{"/Q", "--help"}, GnuOption::kVersion));
  // --dry-run is an option but does not ask for information: it is passed over, alone or before
  // --version.
  EXPECT_EQ(FirstInformationOption(Arguments{"--dry-run", "/S=10"}), GnuOption::kNone);
  EXPECT_EQ(FirstInformationOption(Arguments{"--dry-run", "--version"}), GnuOption::kVersion);
}

}  // namespace
}  // namespace kestran::platform
