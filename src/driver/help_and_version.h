#pragma once
// What --help and --version answer on standard output, in place of a run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace kestran::driver {

std::string HelpText();
// "kestran 1.0", then the engine's version line with the process's way of
// writing a batch after it: "K_RF version 1.0 (writes: one by one)".
std::string VersionText(std::string_view way_of_writing);

// The exit code of the answer when the arguments hold --help or --version
// (the first of them counts), written before any file is looked for and
// before the terminal is touched; nothing when a run is to follow. The way
// of writing, in words ("writes: one by one"), is the system's, handed down
// as the function that tells it: asked only for --version, since choosing
// the way may set up a ring that a run on a local disk never uses.
std::optional<int> AnswerInformationOptions(const std::vector<std::string>& arguments,
                                            platform::Process& process, std::string_view (*way_of_writing)());

}  // namespace kestran::driver
