// One program run as a child process, timed from just before it is spawned
// to the return of wait4, with nothing else in between: the benchmark runs
// KESTRAN, the loop and the read ceiling all through here, the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

enum class Output {
  kNull,      // standard output and error to /dev/null
  kTerminal,  // to a fresh 80 x 25 pseudo-terminal, drained and counted
};

struct RunResult {
  int exit_code = -1;
  double seconds = 0;
  long max_rss_kb = 0;
  std::uint64_t terminal_bytes = 0;
};

// Runs argv[0] (a path) in `dir` with standard input from /dev/null.
// max_rss_kb is wait4's, which counts this process too: a vfork'd child
// shares our memory until its exec. MemoryRun gives the program's own.
RunResult TimedRun(const std::vector<std::string>& argv, const std::filesystem::path& dir, Output output);

// The same run, not timed, under ptrace: stopped at its exit, the program's
// own peak resident memory (VmHWM) is read.
RunResult MemoryRun(const std::vector<std::string>& argv, const std::filesystem::path& dir, Output output);

}  // namespace bench
