#pragma once
// The GNU-style options a Linux user types beside the DOS switches. Each is
// recognised only as a whole argument (the directory option with the
// argument after it), and none of them enters the DOS command tail.
#include <string>
#include <string_view>
#include <vector>

namespace kestran::dosrt {

enum class GnuOption { kNone, kHelp, kVersion, kDryRun, kBackup, kUndo, kDirectory };

// The option an argument is, or kNone for anything else ("--help=x",
// "--HELP" and "/--help" are no option). "--directory=DIR" is the directory
// option; "-C" and "--directory" are too, with DIR the argument after them.
GnuOption GnuOptionOf(std::string_view argument);

// Whether the option was given as one of the arguments.
bool GnuOptionGiven(const std::vector<std::string>& arguments, GnuOption option);

// The first of --help and --version among the arguments, or kNone: either one
// answers at once, before anything else of the program runs.
GnuOption FirstInformationOption(const std::vector<std::string>& arguments);

// For each argument, whether it belongs to an option (the DIR after "-C"
// included) rather than to the DOS command line.
std::vector<bool> OptionArguments(const std::vector<std::string>& arguments);

// The directory the first directory option names; `given` false when there
// is none. A "-C" or "--directory" at the end names an empty one.
struct DirectoryChoice {
  bool given = false;
  std::string directory;
  std::string typed;  // the option as typed: "-C", "--directory"
};
DirectoryChoice DirectoryOption(const std::vector<std::string>& arguments);

// A word that reads as a long option but is none of the program's: it
// begins with "--", or with one "-" before the name of a long option
// ("-dry-run"). `nearest` is the long option it is most likely a slip of,
// empty when none is near. `word` is empty when every argument is fine.
struct UnknownOption {
  std::string word;
  std::string nearest;
};
UnknownOption FirstUnknownOption(const std::vector<std::string>& arguments);

}  // namespace kestran::dosrt
