// A fault at every system call: the built kestran runs on a small board under
// strace, once for every system call it makes on the user file, the change
// log and the error log, with that one call failing (EIO, ENOSPC, EACCES or
// EINTR). Whatever the call, the run ends on one of its documented screens
// with that screen's exit code, the user file holds a prefix of the changes
// and nothing else, and the log names exactly the changes in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <iostream>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"
#include "run_model.h"
#include "system_call_trace.h"

namespace kestran::e2e {
namespace {

constexpr int kUsers = 40;
constexpr double kLimit = 30;  // seconds one run may take
const std::vector<std::string> kArguments = {"/S=10", "/N=20", "/L"};
const std::string kChangeTail = " was upgraded from 10 to 20.";

// Forty users, six of them of level 10 (the last record among them).
std::string Board() {
  std::vector<PlainUser> users;
  for (int i = 0; i < kUsers; ++i) {
    const bool match = i == 2 || i == 8 || i == 15 || i == 21 || i == 30 || i == 39;
    users.push_back({"USER " + std::to_string(100 + i), static_cast<std::int16_t>(match ? 10 : 1 + i % 7)});
  }
  return PlainUserFile(users);
}

// "  5", " 42", "216": a code as the notice and the entry right-align it.
std::string Code3(int code) {
  std::string digits = std::to_string(code);
  return std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits;
}

enum class Target { kUserFile, kChangeLog, kErrorLog };

struct FaultCase {
  const char* name;
  const char* error;
  Target target;
};

// One injection: `when` is the call's ordinal among the run's calls of that
// name.
struct Injection {
  std::string name;
  int when = 0;
  const char* error = "";
  std::string Option() const { return "inject=" + name + ":error=" + error + ":when=" + std::to_string(when); }
};

// strace keeps one injection per system call, so two on the same call (with
// the same error) become one that fires at both ordinals.
std::vector<std::string> InjectOptions(const std::vector<Injection>& injections) {
  std::vector<std::string> options;
  for (std::size_t i = 0; i < injections.size(); ++i) {
    const Injection& a = injections[i];
    bool merged = false;
    for (std::size_t j = 0; j < i; ++j) merged = merged || injections[j].name == a.name;
    if (merged) continue;
    std::string option = a.Option();
    for (std::size_t j = i + 1; j < injections.size(); ++j) {
      const Injection& b = injections[j];
      if (b.name != a.name) continue;
      option = "inject=" + a.name + ":error=" + a.error + ":when=" + std::to_string(a.when) + ".." +
               std::to_string(b.when) + "+" + std::to_string(b.when - a.when);
    }
    options.push_back(option);
  }
  return options;
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    TraceSupport support = CheckTracing();
    if (!support.usable) GTEST_SKIP() << support.reason;
    board_ = Board();
  }

  // A fresh board: the user file as made, no change log, no error log.
  void ResetBoard() const {
    dir_.Write("OVUSERS.DAT", board_);
    std::filesystem::remove(dir_.PathOf("KESTRAN.LOG"));
    std::filesystem::remove(dir_.PathOf("MORVETIX.ERR"));
    std::filesystem::remove(dir_.PathOf("OVUSERS.JNL"));
  }

  // kestran on a fresh board under strace; its trace (with descriptor paths)
  // in `trace`.
  RunResult TracedRun(const std::vector<Injection>& injections, std::string& trace) const {
    ResetBoard();
    const std::string trace_path = trace_dir_.PathOf("trace");
    std::vector<std::string> arguments = {"-qq", "-y", "-o", trace_path};
    for (const std::string& option : InjectOptions(injections)) arguments.insert(arguments.end(), {"-e", option});
    arguments.push_back(KESTRAN_BINARY);
    arguments.insert(arguments.end(), kArguments.begin(), kArguments.end());
    // A sanitized build's leak check traces the process itself, which a
    // traced process cannot allow.
    StartOptions options = BareStart();
    options.environment_changes.push_back("ASAN_OPTIONS=detect_leaks=0");
    RunResult r = Process(StracePath(), arguments, dir_.path(), options).Wait(kLimit);
    trace = ReadWholeFile(trace_path);
    return r;
  }

  // The calls of a trace on the board's files.
  std::vector<TracedCall> CallsOnBoard(const std::string& trace) const {
    return CallsOnDirectory(trace, std::filesystem::canonical(dir_.path()).string());
  }

  // The run ended on a documented screen with its exit code, and left a
  // prefix of the changes, named exactly by the log (only a fault on the
  // log itself may cost the log lines; an injected EINTR is retried and
  // costs none).
  void ExpectDocumentedEnd(const RunResult& r, bool log_may_lack_lines, bool error_log_faulted,
                           const std::string& what) const {
    ASSERT_FALSE(r.timed_out) << what;
    ASSERT_EQ(r.killed_by, 0) << what;
    std::vector<std::string> changed;
    ASSERT_TRUE(HoldsAPrefixOfTheChanges(board_, dir_.Read("OVUSERS.DAT"), 10, 20, changed)) << what;
    const std::size_t k = changed.size();
    const bool error_screen = r.OutHas("An error occurred reading OVUSERS.DAT!") ||
                              r.OutHas("An error occurred writing OVUSERS.DAT!") ||
                              r.OutHas("Unable to find OVUSERS.DAT!") ||
                              r.OutHas("An error occurred writing OVUSERS.JNL!");
    const bool notice = r.OutHas("      Runtime error " + Code3(r.exit_code) + " at location ");
    char report[32];
    std::snprintf(report, sizeof report, "Runtime error %03d at ", r.exit_code);
    if (r.exit_code == 0) {
      EXPECT_TRUE(r.OutHas("40 users were checked!")) << what << r.out;
      EXPECT_TRUE(r.OutHas("6 users were upgraded!")) << what << r.out;
      EXPECT_EQ(k, 6u) << what;
    } else if (r.exit_code == 1) {
      EXPECT_TRUE(error_screen) << what << r.out;
    } else if (r.OutHas("Whoops!  An error occurred opening KESTRAN.LOG!")) {
      EXPECT_EQ(k, 0u) << what << r.out;
    } else if (notice) {
      // The entry is in the error log unless a fault was put on the log.
      if (!error_log_faulted) {
        EXPECT_NE(dir_.Read("MORVETIX.ERR").find("Runtime error " + Code3(r.exit_code) + " at location "),
                  std::string::npos)
            << what;
      }
    } else {
      // Only an error log that cannot be created ends in the bare report.
      EXPECT_TRUE(error_log_faulted && r.OutHas(report)) << what << " exit " << r.exit_code << r.out;
    }
    if (error_log_faulted) {
      EXPECT_TRUE(StartsAnEntry(dir_.Read("MORVETIX.ERR"))) << what << dir_.Read("MORVETIX.ERR");
    }
    EXPECT_TRUE(LogNamesTheChanges(LoggedNames(dir_.Read("KESTRAN.LOG"), kChangeTail), changed,
                                   !log_may_lack_lines))
        << what;
  }

  // The error log holds nothing or the start of the entry the run without a
  // second fault wrote: an entry is lost from its failing line on, never
  // written with a hole. Line 2 holds the time, so only its form is compared.
  bool StartsAnEntry(const std::string& log) const {
    if (log.size() > reference_entry_.size() + 8) return false;
    std::size_t at = 0;
    for (std::size_t line = 0; at < log.size(); ++line) {
      std::size_t end = log.find("\r\n", at), ref_end = reference_entry_.find("\r\n", ref_at(line));
      std::string piece = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      std::string ref = reference_entry_.substr(ref_at(line), ref_end - ref_at(line));
      if (line == 1) {
        if (piece.compare(0, 10, "kestran   ") != 0) return false;
      } else if (ref.compare(0, piece.size(), piece) != 0 || (end != std::string::npos && piece != ref)) {
        return false;
      }
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return true;
  }
  // Where line n of the reference entry starts.
  std::size_t ref_at(std::size_t n) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at != std::string::npos; ++i) {
      at = reference_entry_.find("\r\n", at);
      if (at != std::string::npos) at += 2;
    }
    return at == std::string::npos ? reference_entry_.size() : at;
  }

  // Runs with each injection of `faults` added to `fixed`; the injected call
  // must be the one aimed at. Returns the number of runs.
  int FaultEach(const std::vector<TracedCall>& faults, const std::vector<Injection>& fixed, const char* error,
                bool error_log_faulted) {
    int runs = 0;
    for (const TracedCall& call : faults) {
      std::vector<Injection> injections = fixed;
      injections.push_back({call.name, call.ordinal, error});
      std::string trace;
      RunResult r = TracedRun(injections, trace);
      const std::string what = "fault " + injections.back().Option() + " on: " + call.line + "\n";
      EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << what << "the run never made the call";
      const bool log_may_lack_lines = NamesFile(call, "KESTRAN.LOG") && std::string(error) != "EINTR";
      ExpectDocumentedEnd(r, log_may_lack_lines, error_log_faulted, what);
      ++exit_codes_[r.exit_code];
      ++runs;
    }
    return runs;
  }

  // The figures: runs, how they ended, and whether every one was sound.
  void Figure(int runs, const char* what) const {
    std::cout << "[ FAULTS   ] " << runs << " runs, each with one " << GetParam().error << " on a call on " << what
              << "; exit codes";
    for (const auto& [code, count] : exit_codes_) std::cout << " " << code << " x" << count;
    std::cout << (HasFailure() ? "; NOT all as documented\n" : "; all as documented\n");
    RecordProperty("faulted_calls", runs);
  }

  WorkDir dir_;
  WorkDir trace_dir_;
  std::string board_;
  std::map<int, int> exit_codes_;  // of the faulted runs
  std::string reference_entry_;    // the error log's entry of the first fault alone
};

class FileFaults : public FaultInjection {};
class ErrorLogFaults : public FaultInjection {};

TEST_P(FileFaults, EveryCallOnTheFileEndsAsDocumented) {
  std::string trace;
  RunResult clean = TracedRun({}, trace);
  ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  ExpectDocumentedEnd(clean, false, false, "the run without a fault");
  const std::vector<TracedCall> calls = CallsOnBoard(trace);
  ASSERT_GT(calls.size(), 20u) << trace;

  std::vector<TracedCall> chosen;
  for (const TracedCall& call : calls) {
    const bool on_log = NamesFile(call, "KESTRAN.LOG");
    if ((GetParam().target == Target::kChangeLog) == on_log) chosen.push_back(call);
  }
  ASSERT_FALSE(chosen.empty());
  const int runs = FaultEach(chosen, {}, GetParam().error, false);
  Figure(runs, GetParam().target == Target::kChangeLog ? "the change log" : "the user file or its directory");
}

// The error log is written only after a fatal run-time error: a first fault
// that ends the run so (a failed positioning step of the user file, with the
// same error) is kept, and a second one goes on each call the error trap
// then makes. A single interruption of a call is made good by calling it
// again, so for EINTR the first fault is an EIO (and a second fault on the
// same kind of call is one too: strace keeps one injection per call).
TEST_P(ErrorLogFaults, EveryCallOnTheErrorLogEndsAsDocumented) {
  std::string trace;
  ASSERT_EQ(TracedRun({}, trace).exit_code, 0);
  Injection fatal;
  std::string fatal_trace;
  const char* fatal_error = std::string(GetParam().error) == "EINTR" ? "EIO" : GetParam().error;
  for (const TracedCall& call : CallsOnBoard(trace)) {
    if (!NamesFile(call, "OVUSERS.DAT") || call.name != "lseek") continue;
    Injection candidate{call.name, call.ordinal, fatal_error};
    RunResult r = TracedRun({candidate}, fatal_trace);
    if (r.exit_code > 1 && r.OutHas("      Runtime error " + Code3(r.exit_code) + " at location ")) {
      fatal = candidate;
      reference_entry_ = dir_.Read("MORVETIX.ERR");
      break;
    }
  }
  ASSERT_FALSE(fatal.name.empty()) << "no positioning step whose failure is fatal";

  // The calls on the board after the first fault: the error trap's.
  const std::size_t injected = fatal_trace.find("(INJECTED)");
  ASSERT_NE(injected, std::string::npos);
  std::vector<TracedCall> after;
  const std::vector<TracedCall> all = CallsOnBoard(fatal_trace);
  const std::size_t before_count = CallsOnBoard(fatal_trace.substr(0, injected)).size();
  after.assign(all.begin() + static_cast<std::ptrdiff_t>(before_count), all.end());
  bool error_log_seen = false;
  for (const TracedCall& call : after) error_log_seen = error_log_seen || NamesFile(call, "MORVETIX.ERR");
  ASSERT_TRUE(error_log_seen) << fatal_trace;

  const int runs = FaultEach(after, {fatal}, GetParam().error, true);
  Figure(runs, "the error log after a fatal error");
}

const FaultCase kFileCases[] = {
    {"UserFileEIO", "EIO", Target::kUserFile},         {"UserFileENOSPC", "ENOSPC", Target::kUserFile},
    {"UserFileEACCES", "EACCES", Target::kUserFile},   {"UserFileEINTR", "EINTR", Target::kUserFile},
    {"ChangeLogEIO", "EIO", Target::kChangeLog},       {"ChangeLogENOSPC", "ENOSPC", Target::kChangeLog},
    {"ChangeLogEACCES", "EACCES", Target::kChangeLog}, {"ChangeLogEINTR", "EINTR", Target::kChangeLog},
};
const FaultCase kErrorLogCases[] = {
    {"EIO", "EIO", Target::kErrorLog},
    {"ENOSPC", "ENOSPC", Target::kErrorLog},
    {"EACCES", "EACCES", Target::kErrorLog},
    {"EINTR", "EINTR", Target::kErrorLog},
};

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Calls, FileFaults, ::testing::ValuesIn(kFileCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Calls, ErrorLogFaults, ::testing::ValuesIn(kErrorLogCases), CaseName);

}  // namespace
}  // namespace kestran::e2e
