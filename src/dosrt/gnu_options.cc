#include "dosrt/gnu_options.h"

#include <algorithm>
#include <array>

namespace kestran::platform {

namespace {

struct Spelling {
  std::string_view text;
  GnuOption option;
};

constexpr std::array kSpellings = {
    Spelling{"--help", GnuOption::kHelp},
    Spelling{"--version", GnuOption::kVersion},
    Spelling{"--dry-run", GnuOption::kDryRun},
    Spelling{"--backup", GnuOption::kBackup},
    Spelling{"--undo", GnuOption::kUndo},
};

}  // namespace

GnuOption GnuOptionOf(std::string_view argument) {
  for (const Spelling& spelling : kSpellings) {
    if (argument == spelling.text) return spelling.option;
  }
  return GnuOption::kNone;
}

bool GnuOptionGiven(const std::vector<std::string>& arguments, GnuOption option) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [option](const std::string& argument) { return GnuOptionOf(argument) == option; });
}

GnuOption FirstInformationOption(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    GnuOption option = GnuOptionOf(argument);
    if (option == GnuOption::kHelp || option == GnuOption::kVersion) return option;
  }
  return GnuOption::kNone;
}

}  // namespace kestran::platform
