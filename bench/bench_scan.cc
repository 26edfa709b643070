// bench_scan [--repeat N] [--small] [--kestran PATH] [--shm DIR] [--disk DIR] [--no-disk] [--no-callgrind]
//
// Whole runs of kestran against bench_loop, the least a program can do for
// the same job (read() the file in 65520-byte blocks, pwrite the two level
// bytes of each match), both on the same file in place. Each run turns the
// change round (level A to B, then B to A; no other user has either), so
// every run does the same work on the same bytes and nothing is copied.
// The two programs take turns; only the child process, from just before its
// spawn to its exit, is timed. Files are on a tmpfs, where nothing waits for
// a disk; a smaller table gives runs on the disk. Prints a Markdown report
// on standard output (docs/benchmarks.md keeps the latest) and progress on
// standard error.
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "timed_run.h"
#include "user_files.h"

namespace {

namespace fs = std::filesystem;
using bench::Output;
using bench::RunResult;

// Levels no sample user has: the matching users go from one to the other
// and back.
constexpr int kLevelA = 71;
constexpr int kLevelB = 72;
constexpr int kPercents[] = {1, 10, 100};
// /dev/shm keeps this much free beside the benchmark's files.
constexpr std::uint64_t kShmReserve = 2ull << 30;
// A change's log line is about 45 bytes.
constexpr std::uint64_t kLogBytesPerChange = 64;

volatile sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void StopIfRequested() {
  if (stop_requested) throw Failure("stopped");
}

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of the ratios of each KESTRAN run to the loop run beside it:
// two runs back to back meet much the same load from the rest of a shared
// machine, so the ratio of a pair keeps less of that load than the ratio of
// the two medians.
double PairedRatio(const std::vector<double>& kestran, const std::vector<double>& loop) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < kestran.size() && i < loop.size(); ++i) {
    if (loop[i] > 0) ratios.push_back(kestran[i] / loop[i]);
  }
  return Median(ratios);
}

enum class Mode { kQuick, kQuickLog, kFullScreen };
constexpr Mode kModes[] = {Mode::kQuick, Mode::kQuickLog, Mode::kFullScreen};

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kQuick: return "quick mode, output not a terminal";
    case Mode::kQuickLog: return "quick mode with the log";
    case Mode::kFullScreen: return "full screen on a pseudo-terminal, output drained";
  }
  return "";
}

// The goals for the ratio to the loop.
double Goal(Mode mode, int percent) {
  if (mode == Mode::kQuick) return percent == 1 ? 1.15 : 1.10;
  return percent == 1 ? 1.20 : 1.15;
}

// The timed runs of one figure: a mode at one size and share of matches.
struct Series {
  std::uint64_t users = 0;
  int percent = 0;
  std::uint64_t matching = 0;
  Mode mode = Mode::kQuick;
  std::vector<double> kestran, loop;
  long max_rss_kb = 0;
  std::uint64_t terminal_bytes = 0;
};

struct Settings {
  int repeat = 7;
  bool small = false;
  bool callgrind = true;
  bool disk = true;
  std::string kestran = KESTRAN_BINARY;
  std::string loop = BENCH_LOOP;
  std::string tool = KESTRAN_SAMPLE_TOOL;
  fs::path shm = "/dev/shm";
  fs::path disk_parent;
};

// One user file, OVUSERS.DAT in `dir`, and the runs made on it in place.
// Every run of either program turns the matching users from the level they
// have to the other one.
class FileRuns {
 public:
  FileRuns(const Settings& s, fs::path dir, bool sync) : s_(s), dir_(std::move(dir)), sync_(sync) {}

  const fs::path& File() const { return file_; }

  // Timed, or (`memory`) not timed and with the program's peak memory.
  RunResult Kestran(Mode mode, bool memory = false) {
    fs::remove(dir_ / "KESTRAN.LOG");
    std::vector<std::string> argv = {s_.kestran, "/S=" + std::to_string(From()), "/N=" + std::to_string(To())};
    if (mode != Mode::kFullScreen) argv.push_back("/Q");
    if (mode == Mode::kQuickLog) argv.push_back("/L");
    RunResult r = memory ? bench::MemoryRun(argv, dir_, OutputOf(mode)) : bench::TimedRun(argv, dir_, OutputOf(mode));
    fs::remove(dir_ / "KESTRAN.LOG");
    return Turned(Checked(r, "kestran"));
  }

  // The loop's output goes where KESTRAN's does, so both are spawned alike.
  RunResult Loop(Mode mode) {
    std::vector<std::string> argv = {s_.loop, file_.string(), std::to_string(From()), std::to_string(To())};
    if (sync_) argv.push_back("--sync");
    return Turned(Checked(bench::TimedRun(argv, dir_, OutputOf(mode)), "bench_loop"));
  }

  RunResult ReadCeiling() {
    return Checked(bench::TimedRun({"/usr/bin/dd", "if=" + file_.string(), "of=/dev/null", "bs=64k"}, dir_,
                                   Output::kNull),
                   "dd");
  }

  // Both programs, both ways round, must leave the same bytes. The first
  // run gives KESTRAN's peak memory.
  bool SameBytes(long& max_rss_kb) {
    const std::uint64_t start = bench::FileHash(file_);
    max_rss_kb = Kestran(Mode::kQuick, true).max_rss_kb;
    const std::uint64_t turned = bench::FileHash(file_);
    Loop(Mode::kQuick);
    bool same = bench::FileHash(file_) == start;
    Loop(Mode::kQuick);
    same = same && bench::FileHash(file_) == turned;
    Kestran(Mode::kQuick);
    return same && bench::FileHash(file_) == start;
  }

 private:
  int From() const { return at_a_ ? kLevelA : kLevelB; }
  int To() const { return at_a_ ? kLevelB : kLevelA; }
  static Output OutputOf(Mode mode) { return mode == Mode::kFullScreen ? Output::kTerminal : Output::kNull; }

  RunResult Checked(const RunResult& r, const std::string& what) {
    if (r.exit_code != 0) throw Failure(what + " ended with " + std::to_string(r.exit_code) + " in " + dir_.string());
    StopIfRequested();
    return r;
  }

  // The matching users have the other level now.
  RunResult Turned(const RunResult& r) {
    at_a_ = !at_a_;
    return r;
  }

  const Settings& s_;
  fs::path dir_;
  fs::path file_ = dir_ / "OVUSERS.DAT";
  bool sync_;
  bool at_a_ = true;
};

// The results of a whole benchmark.
struct Report {
  std::vector<Series> tmpfs, disk;
  std::vector<std::pair<std::uint64_t, std::vector<double>>> ceilings;  // users, dd's seconds
  double kestran_per_record = 0, loop_per_record = 0;
  bool same_bytes = true;
  std::string left_out;  // why the largest size was not run, or ""
  std::string load_before, load_after;
};

void Progress(const char* what, int round, int rounds, const Series& c) {
  std::fprintf(stderr, "\r  %s %d of %d: %s users, %d %%, %s            ", what, round, rounds,
               Grouped(c.users).c_str(), c.percent, ModeName(c.mode));
}

// One pair of runs; which program goes first changes every round.
void Pair(FileRuns& runs, Series& c, int round) {
  auto kestran = [&] {
    RunResult r = runs.Kestran(c.mode);
    c.kestran.push_back(r.seconds);
    c.terminal_bytes = std::max(c.terminal_bytes, r.terminal_bytes);
  };
  auto loop = [&] { c.loop.push_back(runs.Loop(c.mode).seconds); };
  if (round % 2 == 0) {
    kestran();
    loop();
  } else {
    loop();
    kestran();
  }
}

// Every mode on one file: one uncounted run of each program per mode (the
// quick mode's are the comparison of the bytes), then `repeat` rounds of
// pairs, with the read ceiling once a round.
std::vector<Series> MeasureFile(FileRuns& runs, std::uint64_t users, int percent, std::uint64_t matching,
                                const std::vector<Mode>& modes, int repeat, bool& same_bytes,
                                std::vector<double>* ceiling) {
  std::vector<Series> series;
  for (Mode mode : modes) series.push_back(Series{users, percent, matching, mode, {}, {}, 0, 0});
  for (Series& c : series) {
    Progress("warming up", 1, 1, c);
    if (c.mode == Mode::kQuick) {
      same_bytes = runs.SameBytes(c.max_rss_kb) && same_bytes;
    } else {
      c.max_rss_kb = runs.Kestran(c.mode, true).max_rss_kb;
      runs.Loop(c.mode);
    }
  }
  if (ceiling != nullptr) runs.ReadCeiling();
  for (int r = 0; r < repeat; ++r) {
    if (ceiling != nullptr) ceiling->push_back(runs.ReadCeiling().seconds);
    for (Series& c : series) {
      Progress("round", r + 1, repeat, c);
      Pair(runs, c, r);
    }
  }
  std::fprintf(stderr, "\n");
  return series;
}

// A run on a small file takes milliseconds, where the load of the rest of
// the machine weighs most; the small files get more rounds, which cost
// little.
constexpr std::uint64_t kSmallFile = 1000000;
constexpr int kSmallFileRounds = 3;
int Rounds(const Settings& s, std::uint64_t users) {
  return users < kSmallFile ? kSmallFileRounds * s.repeat : s.repeat;
}

std::vector<std::uint64_t> Sizes(const Settings& s) {
  if (s.small) return {30000, 300000};
  return {300000, 3000000, 10000000};
}

// The largest size needs its file, its log at 100 % and room to spare.
bool Fits(const fs::path& dir, std::uint64_t users, std::string& why) {
  const std::uint64_t need = users * bench::kRecordLength + users * kLogBytesPerChange + kShmReserve;
  const std::uint64_t free = bench::FreeBytes(dir);
  if (free >= need) return true;
  why = Grouped(users) + " users left out: " + Fixed(static_cast<double>(free) / (1 << 30), 1) +
        " GB free on the tmpfs, the runs need " + Fixed(static_cast<double>(need) / (1 << 30), 1) +
        " GB (the file, its log and 2 GB to spare).";
  return false;
}

void MeasureTmpfs(const Settings& s, const fs::path& dir, Report& report) {
  const std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
  for (std::uint64_t users : Sizes(s)) {
    if (!Fits(dir, users, report.left_out)) break;
    std::fprintf(stderr, "making %s users in %s\n", Grouped(users).c_str(), dir.c_str());
    FileRuns runs(s, dir, false);
    bench::MakeSampleFile(s.tool, runs.File(), users);
    report.ceilings.push_back({users, {}});
    for (int percent : kPercents) {
      std::uint64_t matching = bench::SetMatching(runs.File(), percent, kLevelA, kLevelB);
      for (Series& c : MeasureFile(runs, users, percent, matching, modes, Rounds(s, users), report.same_bytes,
                                   &report.ceilings.back().second)) {
        report.tmpfs.push_back(std::move(c));
      }
    }
    fs::remove(runs.File());
  }
}

void MeasureDisk(const Settings& s, const fs::path& dir, Report& report) {
  const std::uint64_t users = s.small ? 30000 : 300000;
  std::fprintf(stderr, "runs on the disk in %s\n", dir.c_str());
  FileRuns runs(s, dir, true);
  bench::MakeSampleFile(s.tool, runs.File(), users);
  std::uint64_t matching = bench::SetMatching(runs.File(), 10, kLevelA, kLevelB);
  report.disk = MeasureFile(runs, users, 10, matching, {Mode::kQuick, Mode::kQuickLog}, Rounds(s, users),
                            report.same_bytes, nullptr);
  fs::remove(runs.File());
}

// Instructions of one run under callgrind (0 when it cannot be had):
// valgrind sees user space only.
std::uint64_t Instructions(std::vector<std::string> program, const fs::path& dir) {
  const fs::path log = dir / "callgrind.txt";
  std::vector<std::string> argv = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                   "--log-file=" + log.string()};
  argv.insert(argv.end(), program.begin(), program.end());
  RunResult r = bench::TimedRun(argv, dir, Output::kNull);
  std::ifstream in(log);
  std::string line;
  std::uint64_t collected = 0;
  while (std::getline(in, line)) {
    std::size_t at = line.find("Collected : ");
    if (at == std::string::npos) continue;
    std::string_view digits = std::string_view(line).substr(at + 12);
    std::from_chars(digits.data(), digits.data() + digits.size(), collected);
  }
  fs::remove(log);
  return r.exit_code == 0 ? collected : 0;
}

// Instructions per record at 10 %: the difference between two sizes, so what
// start-up and the end cost drops out. KESTRAN turns the levels one way, the
// loop back.
void MeasureInstructions(const Settings& s, const fs::path& dir, Report& report) {
  const std::uint64_t sizes[2] = {30000, 300000};
  std::uint64_t kestran[2], loop[2];
  const fs::path file = dir / "OVUSERS.DAT";
  const std::string a = std::to_string(kLevelA), b = std::to_string(kLevelB);
  for (int i = 0; i < 2; ++i) {
    std::fprintf(stderr, "callgrind: %s users\n", Grouped(sizes[i]).c_str());
    bench::MakeSampleFile(s.tool, file, sizes[i]);
    bench::SetMatching(file, 10, kLevelA, kLevelB);
    kestran[i] = Instructions({s.kestran, "/S=" + a, "/N=" + b, "/Q"}, dir);
    loop[i] = Instructions({s.loop, file.string(), b, a}, dir);
  }
  fs::remove(file);
  if (kestran[0] == 0 || kestran[1] == 0 || loop[0] == 0 || loop[1] == 0) return;
  auto per = [&](const std::uint64_t* ir) {
    return static_cast<double>(ir[1] - ir[0]) / static_cast<double>(sizes[1] - sizes[0]);
  };
  report.kestran_per_record = per(kestran);
  report.loop_per_record = per(loop);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one.empty() ? "unknown" : one + " / " + five + " / " + fifteen;
}

std::string Machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown processor";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::ifstream meminfo("/proc/meminfo");
  long mem_kb = 0;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemTotal:", 0) == 0) mem_kb = std::strtol(line.c_str() + 9, nullptr, 10);
  }
  utsname name{};
  uname(&name);
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors online, " +
         std::to_string((mem_kb + 512 * 1024) / (1024 * 1024)) + " GB memory, Linux " + name.release;
}

std::string Today() {
  char text[32];
  std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

double NsPerUser(const std::vector<double>& seconds, std::uint64_t users) {
  return Median(seconds) * 1e9 / static_cast<double>(users);
}

// The figure as measured against its goal: a ratio of 1.104 misses 1.10,
// and the verdict shows the third decimal that says so.
std::string Verdict(double value, double goal) {
  return value <= goal ? "met" : "**missed** (" + Fixed(value, 3) + " > " + Fixed(goal, 2) + ")";
}

void PrintIntroduction(const Settings& s, const Report& report) {
  std::printf("# Benchmarks\n\n");
  std::printf("Latest run: %s, on %s; load average (1 / 5 / 15 minutes) %s before the runs, %s after them.\n\n",
              Today().c_str(), Machine().c_str(), report.load_before.c_str(), report.load_after.c_str());
  std::printf(
      "Produced by `bench/run_benchmarks`. The yardstick is `bench_loop`, the least work for the job: it opens\n"
      "the user file read-write, `read()`s it in 65520-byte blocks, compares each record's level and `pwrite`s\n"
      "the two level bytes of each match, in place, and nothing else. KESTRAN and the loop run on the same file\n"
      "in place, with no copy of it anywhere: each run turns the matching users from level %d to %d or back\n"
      "(no other user has either level), so every run does the same work. Only the child process is timed,\n"
      "from just before its spawn (`posix_spawn`) to the return of `wait4`, the same way for both programs;\n"
      "in the full-screen rows both write to a pseudo-terminal that is drained as they run. Per figure there is\n"
      "one uncounted run of each, then %d rounds (%d for files of under %s users) of a KESTRAN run and a loop\n"
      "run side by side, which goes first changing every round. Times are medians, given as nanoseconds per\n"
      "user; a ratio is the median of the ratios of the pairs, which keeps less of the load from the rest of a\n"
      "shared machine. The load average is that of the whole machine, other users' work included.\n\n",
      kLevelA, kLevelB, s.repeat, kSmallFileRounds * s.repeat, Grouped(kSmallFile).c_str());
  if (s.small) std::printf("A trial run (`--small`): smaller files and fewer rounds than the report's.\n\n");
}

void PrintRatios(const Report& report) {
  std::printf("| figure | users | matching | KESTRAN, ns per user | loop, ns per user | ratio | goal | |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (Mode mode : kModes) {
    for (const Series& c : report.tmpfs) {
      if (c.mode != mode) continue;
      double ratio = PairedRatio(c.kestran, c.loop), goal = Goal(mode, c.percent);
      std::printf("| %s | %s | %d %% (%s) | %s | %s | **%s** | at most %s | %s |\n", ModeName(mode),
                  Grouped(c.users).c_str(), c.percent, Grouped(c.matching).c_str(),
                  Fixed(NsPerUser(c.kestran, c.users), 1).c_str(), Fixed(NsPerUser(c.loop, c.users), 1).c_str(),
                  Fixed(ratio, 2).c_str(), Fixed(goal, 2).c_str(), Verdict(ratio, goal).c_str());
    }
  }
}

// The loop's quick-mode figure at one size and share, in ns per user.
double LoopNsPerUser(const Report& report, std::uint64_t users, int percent) {
  for (const Series& c : report.tmpfs) {
    if (c.mode == Mode::kQuick && c.users == users && c.percent == percent) return NsPerUser(c.loop, c.users);
  }
  return 0;
}

void PrintCeilings(const Report& report) {
  std::printf("The loop's own time beside the raw read ceiling, `dd bs=64k` of the same file to /dev/null (once a\n"
              "round, timed the same way): what the loop adds to reading the file is its comparisons and writes.\n\n");
  std::printf("| users | read ceiling, ns per user | loop at 1 %% | loop at 10 %% | loop at 100 %% |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const auto& [users, seconds] : report.ceilings) {
    std::printf("| %s | %s |", Grouped(users).c_str(), Fixed(NsPerUser(seconds, users), 1).c_str());
    for (int percent : kPercents) std::printf(" %s |", Fixed(LoopNsPerUser(report, users, percent), 1).c_str());
    std::printf("\n");
  }
}

void PrintOtherFigures(const Report& report) {
  std::printf("| figure | users | matching | KESTRAN | loop | goal | |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::uint64_t largest = 0;
  for (const Series& c : report.tmpfs) largest = std::max(largest, c.users);
  for (const Series& c : report.tmpfs) {
    if (c.mode != Mode::kFullScreen || c.users != largest) continue;
    const double kb = static_cast<double>(c.terminal_bytes) / 1024;
    std::printf("| bytes written to the terminal by a full-screen run | %s | %d %% | %s KB | | at most 256 KB | %s |\n",
                Grouped(c.users).c_str(), c.percent, Fixed(kb, 1).c_str(), Verdict(kb, 256).c_str());
  }
  for (Mode mode : kModes) {
    long rss = 0;
    for (const Series& c : report.tmpfs) rss = c.mode == mode ? std::max(rss, c.max_rss_kb) : rss;
    const double mb = static_cast<double>(rss) / 1024;
    std::printf("| peak resident memory (VmHWM), %s, the most at any size | | | %s MB | | at most 3 MB | %s |\n",
                ModeName(mode), Fixed(mb, 2).c_str(), Verdict(mb, 3).c_str());
  }
  if (report.kestran_per_record > 0) {
    std::printf("| user-space instructions per record, quick mode (callgrind, 30,000 to 300,000 users) | | 10 %% | "
                "%s | %s | at most 16 | %s |\n",
                Fixed(report.kestran_per_record, 1).c_str(), Fixed(report.loop_per_record, 1).c_str(),
                Verdict(report.kestran_per_record, 16).c_str());
  } else {
    std::printf("| user-space instructions per record (callgrind) | | 10 %% | not measured | | at most 16 | |\n");
  }
}

void PrintDisk(const Report& report) {
  std::printf("The same runs on the disk, the loop making the file durable once at its end as KESTRAN does. No goal:\n"
              "they show what a disk adds.\n\n");
  std::printf("| run | users | matching | KESTRAN, ns per user | loop with fdatasync, ns per user | ratio |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Series& c : report.disk) {
    std::printf("| %s | %s | %d %% (%s) | %s | %s | %s |\n", ModeName(c.mode), Grouped(c.users).c_str(), c.percent,
                Grouped(c.matching).c_str(), Fixed(NsPerUser(c.kestran, c.users), 1).c_str(),
                Fixed(NsPerUser(c.loop, c.users), 1).c_str(), Fixed(PairedRatio(c.kestran, c.loop), 2).c_str());
  }
}

// The file-server benchmark is a program of its own, run apart: it waits on
// a slow server for half an hour.
void PrintFileServerNote() {
  std::printf(
      "\n## On a file server\n\n"
      "`bench/run_file_server_benchmark > docs/file_server_benchmark.md` (needs libfuse3-dev, fuse3 and\n"
      "/dev/fuse) mounts `slow_fs`, a FUSE file system of the benchmark's own over a directory on the tmpfs that\n"
      "answers every call after a set delay (5 ms) on 64 threads, as a server's slots do, makes 100,000 users\n"
      "and times KESTRAN's run against its own `--dry-run` on the mount at 1, 10, 25 and 100 %% matching: 3\n"
      "rounds of the two side by side, medians, and the median of the pairs' ratios. The dry run reads every\n"
      "load and writes nothing, the least a run does there; what a run takes beyond it is what its writes cost.\n"
      "It also times one load's write-backs (208 two-byte writes) as one batch of the file services, through\n"
      "io_uring and one by one, on the mount and on the tmpfs beneath it.\n"
      "`--delay=MS`, `--threads=N`, `--users=N`, `--repeat=N` and `--percents=1,10` change the figures.\n"
      "The latest figures are in `docs/file_server_benchmark.md`.\n");
}

void PrintReport(const Settings& s, const Report& report) {
  PrintIntroduction(s, report);
  if (!report.same_bytes) std::printf("**KESTRAN and the loop left different bytes in a file: the figures are void.**\n\n");
  std::printf("## Ratios to the loop, on a tmpfs (%s)\n\n", s.shm.c_str());
  if (!report.left_out.empty()) std::printf("%s\n\n", report.left_out.c_str());
  PrintRatios(report);
  std::printf("\n## The read ceiling\n\n");
  PrintCeilings(report);
  std::printf("\n## Other figures\n\n");
  PrintOtherFigures(report);
  if (!report.disk.empty()) {
    std::printf("\n## On the disk\n\n");
    PrintDisk(report);
  }
  PrintFileServerNote();
}

fs::path MakeDirectory(const fs::path& parent, const char* name) {
  fs::path dir = parent / (std::string(name) + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// The benchmark's directories go, however it ends.
struct Cleanup {
  std::vector<fs::path> dirs;
  ~Cleanup() {
    std::error_code ignored;
    for (const fs::path& dir : dirs) fs::remove_all(dir, ignored);
  }
};

int Run(const Settings& s) {
  for (const std::string& program : {s.kestran, s.loop, s.tool}) {
    if (!fs::exists(program)) throw Failure(program + " is not built");
  }
  Report report;
  report.load_before = LoadAverage();
  Cleanup cleanup;
  fs::path shm_dir = MakeDirectory(s.shm, "kestran-bench");
  cleanup.dirs.push_back(shm_dir);
  MeasureTmpfs(s, shm_dir, report);
  if (s.callgrind && fs::exists("/usr/bin/valgrind")) MeasureInstructions(s, shm_dir, report);
  if (s.disk) {
    fs::path disk_dir =
        MakeDirectory(s.disk_parent.empty() ? fs::path(s.loop).parent_path() : s.disk_parent, "kestran-bench-disk");
    cleanup.dirs.push_back(disk_dir);
    MeasureDisk(s, disk_dir, report);
  }
  report.load_after = LoadAverage();
  PrintReport(s, report);
  return report.same_bytes ? 0 : 1;
}

bool ParseCount(std::string_view text, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool ParseArguments(int argc, char** argv, Settings& s) {
  bool repeat_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--repeat" && has_value && ParseCount(argv[i + 1], s.repeat) && s.repeat > 0) {
      repeat_given = true;
      ++i;
    } else if (arg == "--small" || arg == "--quick") {
      s.small = true;
    } else if (arg == "--no-callgrind") {
      s.callgrind = false;
    } else if (arg == "--no-disk") {
      s.disk = false;
    } else if (arg == "--kestran" && has_value) {
      s.kestran = argv[++i];
    } else if (arg == "--shm" && has_value) {
      s.shm = argv[++i];
    } else if (arg == "--disk" && has_value) {
      s.disk_parent = argv[++i];
    } else {
      return false;
    }
  }
  if (s.small && !repeat_given) s.repeat = 3;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!ParseArguments(argc, argv, s)) {
    std::fprintf(stderr,
                 "usage: bench_scan [--repeat N] [--small|--quick] [--kestran PATH] [--shm DIR] [--disk DIR] "
                 "[--no-disk] [--no-callgrind]\n");
    return 2;
  }
  signal(SIGINT, RequestStop);
  signal(SIGTERM, RequestStop);
  signal(SIGHUP, RequestStop);
  try {
    return Run(s);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "\nbench_scan: %s\n", error.what());
    return 1;
  }
}
