#include "dosrt/gnu_options.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kestran::dosrt {

namespace {

struct Spelling {
  std::string_view text;
  GnuOption option;
};

// The one table of the long options: what is recognised, and what an
// unknown word is held against.
constexpr std::array kSpellings = {
    Spelling{"--help", GnuOption::kHelp},
    Spelling{"--version", GnuOption::kVersion},
    Spelling{"--dry-run", GnuOption::kDryRun},
    Spelling{"--backup", GnuOption::kBackup},
    Spelling{"--undo", GnuOption::kUndo},
    Spelling{"--directory", GnuOption::kDirectory},
};

constexpr std::string_view kDirectoryShort = "-C";
constexpr std::string_view kDirectoryWithValue = "--directory=";

// The option's name after its two dashes.
std::string_view NameOf(const Spelling& spelling) { return spelling.text.substr(2); }

// The word's name as a slip is read: no leading dashes, nothing from an "="
// on, lower case, "_" for "-".
std::string NameOfWord(std::string_view word) {
  word.remove_prefix(std::min(word.find_first_not_of('-'), word.size()));
  word = word.substr(0, word.find('='));
  std::string name(word);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return name;
}

// Letters to put in, take out or change to make one name the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// How far the word's name is from an option's: a few letters off, or the
// start of it ("--dry"), or it with more after ("--versions").
std::size_t Distance(std::string_view name, std::string_view option) {
  if (name.size() >= 3 && (option.starts_with(name) || name.starts_with(option))) return 1;
  return EditDistance(name, option);
}

std::string NearestOption(std::string_view word) {
  const std::string name = NameOfWord(word);
  if (name.empty()) return {};
  constexpr std::size_t kNear = 2;
  std::size_t best = kNear + 1;
  std::string_view nearest;
  for (const Spelling& spelling : kSpellings) {
    const std::size_t distance = Distance(name, NameOf(spelling));
    if (distance < best) {
      best = distance;
      nearest = spelling.text;
    }
  }
  return std::string(nearest);
}

// "-dry-run", "-Backup": a long option's name after a single dash.
bool LongNameAfterOneDash(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  const std::string name = NameOfWord(word);
  return std::any_of(kSpellings.begin(), kSpellings.end(),
                     [&name](const Spelling& spelling) { return NameOf(spelling) == name; });
}

bool TakesNextArgument(std::string_view argument) {
  return argument == kDirectoryShort || argument == "--directory";
}

}  // namespace

GnuOption GnuOptionOf(std::string_view argument) {
  if (argument == kDirectoryShort || argument.starts_with(kDirectoryWithValue)) return GnuOption::kDirectory;
  for (const Spelling& spelling : kSpellings) {
    if (argument == spelling.text) return spelling.option;
  }
  return GnuOption::kNone;
}

bool GnuOptionGiven(const std::vector<std::string>& arguments, GnuOption option) {
  const std::vector<bool> options = OptionArguments(arguments);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (options[i] && GnuOptionOf(arguments[i]) == option) return true;
  }
  return false;
}

GnuOption FirstInformationOption(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    GnuOption option = GnuOptionOf(argument);
    // Position decides, not the table: "--dry-run --version --help" gives kVersion.
    if (option == GnuOption::kHelp || option == GnuOption::kVersion) return option;
  }
  return GnuOption::kNone;
}

std::vector<bool> OptionArguments(const std::vector<std::string>& arguments) {
  std::vector<bool> options(arguments.size(), false);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (GnuOptionOf(arguments[i]) == GnuOption::kNone) continue;
    options[i] = true;
    if (TakesNextArgument(arguments[i]) && i + 1 < arguments.size()) options[++i] = true;
  }
  return options;
}

DirectoryChoice DirectoryOption(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (GnuOptionOf(argument) != GnuOption::kDirectory) continue;
    if (TakesNextArgument(argument)) {
      return {true, i + 1 < arguments.size() ? arguments[i + 1] : std::string(), argument};
    }
    return {true, argument.substr(kDirectoryWithValue.size()), "--directory"};
  }
  return {};
}

UnknownOption FirstUnknownOption(const std::vector<std::string>& arguments) {
  const std::vector<bool> options = OptionArguments(arguments);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (options[i]) continue;
    if (word.starts_with("--") || LongNameAfterOneDash(word)) return {word, NearestOption(word)};
  }
  return {};
}

}  // namespace kestran::dosrt
