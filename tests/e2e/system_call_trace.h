#pragma once
// Runs a program under strace and reads what it traced: which system calls
// touched the files of one directory, and the N-th call of each by name, so
// that a run can be repeated with a fault injected at exactly that call.
//
//   TraceSupport support = CheckTracing();        // strace there, ptrace allowed?
//   if (!support.usable) GTEST_SKIP() << support.reason;
//   std::vector<TracedCall> calls = CallsOnDirectory(ReadWholeFile(trace), dir);
//   // calls[i].name "pwrite64", calls[i].ordinal 3: the third pwrite64 of the run
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_kestran.h"

namespace kestran::e2e {

inline const char* StracePath() { return "/usr/bin/strace"; }

struct TraceSupport {
  bool usable = false;
  std::string reason;  // why not, in plain words
};

// Whether strace is installed and may trace here (containers often forbid
// ptrace).
inline TraceSupport CheckTracing() {
  if (!std::filesystem::exists(StracePath())) return {false, "strace is not installed, so no faults are injected"};
  WorkDir scratch;
  RunResult r = Process(StracePath(), {"-qq", "-o", "/dev/null", "/bin/true"}, scratch.path()).Wait(30);
  if (r.exit_code != 0) {
    return {false, "strace cannot trace here (ptrace is not allowed), so no faults are injected: " + r.err};
  }
  return {true, ""};
}

struct TracedCall {
  std::string name;  // as strace names it, e.g. "pwrite64"
  int ordinal = 0;   // 1 for the run's first call of that name
  std::string line;  // the traced line, for messages
};

inline std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every system call of a trace made with -y that touched `dir` or a file in
// it: through a descriptor strace shows as <dir...>, or through a relative
// path (the program names its files relative to its directory, the current
// one). Calls relative to the current directory but on an absolute path
// elsewhere (the loader's, the locale's) are not counted.
inline std::vector<TracedCall> CallsOnDirectory(const std::string& trace, const std::string& dir) {
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(trace);
  const std::string cwd = "AT_FDCWD<" + dir + ">";
  for (std::string line; std::getline(lines, line);) {
    std::size_t open = line.find('(');
    if (open == std::string::npos || open == 0) continue;
    const std::string name = line.substr(0, open);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    const int ordinal = ++seen[name];
    std::string rest = line.substr(open + 1);
    if (rest.compare(0, cwd.size(), cwd) == 0) rest = rest.substr(cwd.size() + 2);  // and its ", "
    const bool through_descriptor = rest.find("<" + dir + "/") != std::string::npos ||
                                    rest.find("<" + dir + ">") != std::string::npos;
    const bool relative_path = rest.size() > 1 && rest[0] == '"' && rest[1] != '/';
    if (through_descriptor || relative_path) calls.push_back({name, ordinal, line});
  }
  return calls;
}

// The calls whose line names the file (any case), e.g. "KESTRAN.LOG".
inline bool NamesFile(const TracedCall& call, const std::string& file) {
  return Lowered(call.line).find(Lowered(file)) != std::string::npos;
}

}  // namespace kestran::e2e
