#pragma once
// What --help and --version answer on standard output, in place of a run.
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestran::driver {

std::string HelpText();
// "kestran 1.0", then the engine's version line.
std::string VersionText();

// The exit code of the answer when the arguments hold --help or --version
// (the first of them counts), written before any file is looked for and
// before the terminal is touched; nothing when a run is to follow.
std::optional<int> AnswerInformationOptions(const std::vector<std::string>& arguments,
                                            platform::Process& process);

}  // namespace kestran::driver
