#pragma once
// The GNU-style options a Linux user types beside the DOS switches. Each is
// recognised only as a whole argument, and none of them enters the DOS
// command tail.
#include <string>
#include <string_view>
#include <vector>

namespace kestran::platform {

enum class GnuOption { kNone, kHelp, kVersion, kDryRun, kBackup, kUndo };

// The option an argument is, or kNone for anything else ("--help=x",
// "--HELP" and "/--help" are DOS words like any other).
GnuOption GnuOptionOf(std::string_view argument);

// Whether the option was given as one of the arguments.
bool GnuOptionGiven(const std::vector<std::string>& arguments, GnuOption option);

// The first of --help and --version among the arguments, or kNone: either one
// answers at once, before anything else of the program runs.
GnuOption FirstInformationOption(const std::vector<std::string>& arguments);

}  // namespace kestran::platform
