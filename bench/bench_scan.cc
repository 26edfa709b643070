// bench_scan [--repeat N] [--small] [--kestran PATH] [--shm DIR] [--disk DIR] [--no-callgrind]
//
// Whole runs of kestran against bench_loop, the least a program can do for
// the same job (read the file in 65520-byte blocks, pwrite each match back).
// Every run of either is a process of its own on a fresh copy of the user
// file; the two take turns, and each figure is the median of its runs.
// Files are on a tmpfs (/dev/shm), where nothing waits for a disk, so the
// ratios measure the programs' own work; a smaller second table gives the
// same runs on the disk, the loop then making the file durable once at its
// end. Prints a Markdown report on standard output (docs/benchmarks.md
// keeps the latest one) and its progress on standard error.
//
// The runs: quick mode (/Q) with the output to a file, quick mode with the
// change log (/Q /L), and the full screen on an 80 x 25 pseudo-terminal whose
// output is drained and counted. Also the peak resident memory of every run,
// and instructions per record in quick mode under valgrind's callgrind,
// which does not depend on the machine's load.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecordLength = 315;
constexpr int kLevelOffset = 114;
// make_sample_users gives about one user in ten level 50.
constexpr int kOldLevel = 50;
constexpr int kNewLevel = 60;
constexpr const char* kSeed = "1";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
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

// A program run: its exit status, wall time, peak resident memory and the
// bytes it wrote to a pseudo-terminal (when it had one).
struct Outcome {
  int exit_code = -1;
  double seconds = 0;
  long max_rss_kb = 0;
  std::uint64_t terminal_bytes = 0;
};

enum class Output { kFile, kTerminal };

// Runs the program in `dir` with standard input from /dev/null and standard
// output (and error) to `output_file` or to a fresh 80 x 25 pseudo-terminal.
Outcome Spawn(const std::vector<std::string>& argv, const fs::path& dir, Output output,
              const fs::path& output_file = "/dev/null") {
  int master = -1, slave = -1;
  if (output == Output::kTerminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw Failure("openpty failed");
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  static char path_env[] = "PATH=/usr/bin:/bin";
  static char term_env[] = "TERM=xterm-256color";
  char* env[] = {path_env, term_env, nullptr};

  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) throw Failure("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = output == Output::kTerminal ? slave : open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (master >= 0) close(master);
    execve(args[0], args.data(), env);
    _exit(127);
  }
  Outcome outcome;
  if (output == Output::kTerminal) {
    close(slave);
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        outcome.terminal_bytes += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: the last holder of the terminal has gone
    }
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw Failure("wait4 failed");
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (master >= 0) close(master);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.max_rss_kb = usage.ru_maxrss;
  return outcome;
}

// A user file of `users` records from make_sample_users; with `all_match`
// every record gets the level looked for.
void MakeUserFile(const std::string& tool, const fs::path& file, std::uint64_t users, bool all_match) {
  std::string command = Quoted(tool) + " --force " + Quoted(file.string()) + " " + std::to_string(users) + " " +
                        kSeed + " >/dev/null";
  if (std::system(command.c_str()) != 0) throw Failure("make_sample_users failed for " + file.string());
  if (!all_match) return;
  std::fstream data(file, std::ios::in | std::ios::out | std::ios::binary);
  const char level[2] = {static_cast<char>(kOldLevel & 0xFF), static_cast<char>(kOldLevel >> 8)};
  for (std::uint64_t k = 0; k < users; ++k) {
    data.seekp(static_cast<std::streamoff>(k * kRecordLength + kLevelOffset));
    data.write(level, 2);
  }
  if (!data) throw Failure("cannot set the levels of " + file.string());
}

std::uint64_t CountMatches(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> record(kRecordLength);
  std::uint64_t matches = 0;
  while (in.read(record.data(), kRecordLength)) {
    auto level = static_cast<std::uint8_t>(record[kLevelOffset]) |
                 static_cast<std::uint8_t>(record[kLevelOffset + 1]) << 8;
    matches += level == kOldLevel ? 1 : 0;
  }
  return matches;
}

std::uint64_t FileHash(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  std::uint64_t hash = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::string_view part(chunk.data(), static_cast<std::size_t>(in.gcount()));
    hash = hash * 1099511628211ull ^ std::hash<std::string_view>{}(part);
  }
  return hash;
}

enum class Mode { kQuick, kQuickLog, kFullScreen };

const char* FigureName(Mode mode) {
  switch (mode) {
    case Mode::kQuick: return "quick mode, output not a terminal";
    case Mode::kQuickLog: return "quick mode with the log";
    case Mode::kFullScreen: return "full screen on a pseudo-terminal, output drained";
  }
  return "";
}

const char* Goal(Mode mode) {
  switch (mode) {
    case Mode::kQuick: return "at most 1.15";
    case Mode::kQuickLog: return "at most 1.25";
    case Mode::kFullScreen: return "at most 1.3";
  }
  return "";
}

struct Case {
  Case(std::uint64_t users_, bool all_match_, Mode mode_, fs::path master_)
      : users(users_), all_match(all_match_), mode(mode_), master(std::move(master_)) {}
  std::uint64_t users;
  bool all_match;
  Mode mode;
  fs::path master;  // the file every run starts from
  std::uint64_t matches = 0;
  std::vector<double> kestran, loop;
  std::uint64_t terminal_bytes = 0;
  long max_rss_kb = 0;
  bool same_bytes = true;
};

struct Settings {
  int repeat = 21;
  bool small = false;
  bool callgrind = true;
  std::string kestran = KESTRAN_BINARY;
  std::string loop = BENCH_LOOP;
  std::string tool = KESTRAN_SAMPLE_TOOL;
  fs::path shm = "/dev/shm";
  fs::path disk;
};

class Bench {
 public:
  explicit Bench(const Settings& settings) : s_(settings) {}

  // One run of kestran on a fresh copy; the copy is left for a comparison.
  Outcome RunKestran(Case& c, const fs::path& dir) {
    fs::copy_file(c.master, dir / "OVUSERS.DAT", fs::copy_options::overwrite_existing);
    fs::remove(dir / "KESTRAN.LOG");
    std::vector<std::string> argv = {s_.kestran, "/S=" + std::to_string(kOldLevel),
                                     "/N=" + std::to_string(kNewLevel)};
    if (c.mode != Mode::kFullScreen) argv.push_back("/Q");
    if (c.mode == Mode::kQuickLog) argv.push_back("/L");
    Outcome o = Spawn(argv, dir, c.mode == Mode::kFullScreen ? Output::kTerminal : Output::kFile, dir / "screen.txt");
    if (o.exit_code != 0) throw Failure("kestran ended with " + std::to_string(o.exit_code) + " in " + dir.string());
    return o;
  }

  Outcome RunLoop(Case& c, const fs::path& dir, bool sync) {
    fs::copy_file(c.master, dir / "loop.dat", fs::copy_options::overwrite_existing);
    std::vector<std::string> argv = {s_.loop, (dir / "loop.dat").string(), std::to_string(kOldLevel),
                                     std::to_string(kNewLevel)};
    if (sync) argv.push_back("--sync");
    Outcome o = Spawn(argv, dir, Output::kFile);
    if (o.exit_code != 0) throw Failure("bench_loop failed in " + dir.string());
    return o;
  }

  // The runs of every case, kestran and the loop taking turns, after one
  // run of each that is not counted: the programs and the file's first
  // copies are in memory before the first timed run.
  void Measure(std::vector<Case>& cases, const fs::path& dir, bool sync) {
    for (Case& c : cases) {
      std::fprintf(stderr, "\r  warming up: %s users, %s            ", Grouped(c.users).c_str(), FigureName(c.mode));
      RunKestran(c, dir);
      RunLoop(c, dir, sync);
    }
    for (int r = 0; r < s_.repeat; ++r) {
      for (Case& c : cases) {
        std::fprintf(stderr, "\r  run %d of %d: %s users, %s            ", r + 1, s_.repeat,
                     Grouped(c.users).c_str(), FigureName(c.mode));
        auto kestran_run = [&] {
          Outcome o = RunKestran(c, dir);
          c.kestran.push_back(o.seconds);
          c.terminal_bytes = std::max(c.terminal_bytes, o.terminal_bytes);
          c.max_rss_kb = std::max(c.max_rss_kb, o.max_rss_kb);
          if (r == 0) kestran_hash_ = FileHash(dir / "OVUSERS.DAT");
        };
        auto loop_run = [&] {
          c.loop.push_back(RunLoop(c, dir, sync).seconds);
          if (r == 0) loop_hash_ = FileHash(dir / "loop.dat");
        };
        if (r % 2 == 0) {
          kestran_run();
          loop_run();
        } else {
          loop_run();
          kestran_run();
        }
        if (r == 0) c.same_bytes = kestran_hash_ == loop_hash_;
      }
    }
    std::fprintf(stderr, "\n");
    fs::remove(dir / "OVUSERS.DAT");
    fs::remove(dir / "loop.dat");
    fs::remove(dir / "KESTRAN.LOG");
  }

  // Instructions of a quick run under callgrind (0 when it cannot be had).
  std::uint64_t Instructions(const std::vector<std::string>& program, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                     "--log-file=" + (dir / "callgrind.txt").string()};
    argv.insert(argv.end(), program.begin(), program.end());
    Outcome o = Spawn(argv, dir, Output::kFile, dir / "screen.txt");
    std::ifstream log(dir / "callgrind.txt");
    std::string line;
    std::uint64_t collected = 0;
    while (std::getline(log, line)) {
      std::size_t at = line.find("Collected : ");
      if (at == std::string::npos) continue;
      std::string_view digits = std::string_view(line).substr(at + 12);
      std::from_chars(digits.data(), digits.data() + digits.size(), collected);
    }
    return o.exit_code == 0 ? collected : 0;
  }

  // Instructions per record: the difference between two file sizes, so what
  // start-up and the end cost drops out.
  std::pair<double, double> InstructionsPerRecord(const fs::path& dir) {
    const std::uint64_t small = 30000, large = 300000;
    std::uint64_t kestran[2], loop[2];
    for (int i = 0; i < 2; ++i) {
      std::uint64_t users = i == 0 ? small : large;
      fs::path master = dir / ("callgrind-" + std::to_string(users) + ".dat");
      MakeUserFile(s_.tool, master, users, false);
      fs::copy_file(master, dir / "OVUSERS.DAT", fs::copy_options::overwrite_existing);
      kestran[i] = Instructions({s_.kestran, "/S=" + std::to_string(kOldLevel), "/N=" + std::to_string(kNewLevel), "/Q"},
                                dir);
      fs::copy_file(master, dir / "loop.dat", fs::copy_options::overwrite_existing);
      loop[i] = Instructions({s_.loop, (dir / "loop.dat").string(), std::to_string(kOldLevel),
                              std::to_string(kNewLevel)},
                             dir);
      fs::remove(master);
    }
    for (const char* name : {"OVUSERS.DAT", "loop.dat", "callgrind.txt", "screen.txt"}) fs::remove(dir / name);
    if (kestran[0] == 0 || kestran[1] == 0 || loop[0] == 0 || loop[1] == 0) return {0, 0};
    auto per = [&](const std::uint64_t* ir) { return static_cast<double>(ir[1] - ir[0]) / (large - small); };
    return {per(kestran), per(loop)};
  }

 private:
  const Settings& s_;
  std::uint64_t kestran_hash_ = 0, loop_hash_ = 0;
};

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
  // A shared machine's load shows in every figure: it is given with them.
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  loadavg >> load;
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors online, " +
         std::to_string((mem_kb + 512 * 1024) / (1024 * 1024)) + " GB memory, Linux " + name.release +
         ", load average " + (load.empty() ? "unknown" : load) + " at the end of the runs";
}

std::string Today() {
  char text[32];
  std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

fs::path MakeDirectory(const fs::path& parent, const char* name) {
  fs::path dir = parent / (std::string(name) + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

std::vector<Case> TmpfsCases(const fs::path& dir, const Settings& s) {
  const std::uint64_t smaller = s.small ? 30000 : 300000, larger = s.small ? 300000 : 3000000;
  struct File { std::uint64_t users; bool all_match; };
  std::vector<Case> cases;
  for (File f : {File{smaller, false}, File{smaller, true}, File{larger, false}}) {
    fs::path master = dir / ("users-" + std::to_string(f.users) + (f.all_match ? "-all" : "") + ".dat");
    MakeUserFile(s.tool, master, f.users, f.all_match);
    std::uint64_t matches = CountMatches(master);
    for (Mode mode : {Mode::kQuick, Mode::kQuickLog, Mode::kFullScreen}) {
      Case c(f.users, f.all_match, mode, master);
      c.matches = matches;
      cases.push_back(c);
    }
  }
  return cases;
}

std::string Matching(const Case& c) {
  return (c.all_match ? "100 % (" : "10 % (") + Grouped(c.matches) + ")";
}

void PrintTmpfsTable(const std::vector<Case>& cases, std::pair<double, double> per_record) {
  std::printf("| figure | users | matching | KESTRAN | loop | result | goal |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  long max_rss = 0;
  std::uint64_t bytes = 0, bytes_users = 0;
  for (Mode mode : {Mode::kQuick, Mode::kQuickLog, Mode::kFullScreen}) {
    for (const Case& c : cases) {
      max_rss = std::max(max_rss, c.max_rss_kb);
      if (c.mode != mode) continue;
      double k = Median(c.kestran), l = Median(c.loop);
      std::printf("| %s: ratio to the loop | %s | %s | %.3f s | %.3f s | **%.2f**%s | %s |\n", FigureName(mode),
                  Grouped(c.users).c_str(), Matching(c).c_str(), k, l, PairedRatio(c.kestran, c.loop),
                  c.same_bytes ? "" : " (files differ!)", Goal(mode));
      if (mode == Mode::kFullScreen && c.users >= bytes_users && !c.all_match) {
        bytes_users = c.users;
        bytes = c.terminal_bytes;
      }
    }
  }
  std::printf("| bytes written to the terminal by a full-screen run | %s | 10 %% | | | **%s KB** | at most 256 KB |\n",
              Grouped(bytes_users).c_str(), Fixed(static_cast<double>(bytes) / 1024, 1).c_str());
  std::printf("| peak resident memory, any run | | | | | **%s MB** | at most 4 MB |\n",
              Fixed(static_cast<double>(max_rss) / 1024, 2).c_str());
  if (per_record.first > 0) {
    std::printf("| instructions per record, quick mode (callgrind) | 30,000 to 300,000 | 10 %% | %s | %s | %.2f | |\n",
                Fixed(per_record.first, 0).c_str(), Fixed(per_record.second, 0).c_str(),
                per_record.first / per_record.second);
  }
}

void PrintDiskTable(const std::vector<Case>& cases) {
  std::printf("| run | users | matching | KESTRAN | loop, fdatasync at its end | ratio |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    double k = Median(c.kestran), l = Median(c.loop);
    std::printf("| %s | %s | %s | %.3f s | %.3f s | %.2f%s |\n", FigureName(c.mode), Grouped(c.users).c_str(),
                Matching(c).c_str(), k, l, PairedRatio(c.kestran, c.loop), c.same_bytes ? "" : " (files differ!)");
  }
}

int Run(const Settings& s) {
  for (const std::string& program : {s.kestran, s.loop, s.tool}) {
    if (!fs::exists(program)) throw Failure(program + " is not built");
  }
  fs::path shm_dir = MakeDirectory(s.shm, "kestran-bench");
  fs::path disk_dir = MakeDirectory(s.disk.empty() ? fs::path(s.loop).parent_path() : s.disk, "kestran-bench-disk");
  struct Cleanup {
    fs::path a, b;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(a, ignored);
      fs::remove_all(b, ignored);
    }
  } cleanup{shm_dir, disk_dir};

  std::fprintf(stderr, "making the user files in %s\n", shm_dir.c_str());
  std::vector<Case> cases = TmpfsCases(shm_dir, s);
  Bench bench(s);
  std::fprintf(stderr, "runs on the tmpfs\n");
  bench.Measure(cases, shm_dir, false);
  std::pair<double, double> per_record{0, 0};
  if (s.callgrind && fs::exists("/usr/bin/valgrind")) {
    std::fprintf(stderr, "instructions per record under callgrind\n");
    per_record = bench.InstructionsPerRecord(shm_dir);
  }
  for (const Case& c : cases) fs::remove(c.master);

  std::fprintf(stderr, "runs on the disk in %s\n", disk_dir.c_str());
  const std::uint64_t disk_users = s.small ? 30000 : 300000;
  fs::path disk_master = disk_dir / "users.dat";
  MakeUserFile(s.tool, disk_master, disk_users, false);
  std::vector<Case> disk_cases;
  for (Mode mode : {Mode::kQuick, Mode::kQuickLog}) {
    Case c(disk_users, false, mode, disk_master);
    c.matches = CountMatches(disk_master);
    disk_cases.push_back(c);
  }
  bench.Measure(disk_cases, disk_dir, true);

  std::printf("# Benchmarks\n\n");
  std::printf("Latest run: %s, on %s.\n\n", Today().c_str(), Machine().c_str());
  std::printf("Produced by `bench/run_benchmarks` (%d interleaved runs after an uncounted one; each run of KESTRAN and\n"
              "of the minimal loop `bench_loop` is a process of its own on a fresh copy of the user file; users of\n"
              "level %d are given level %d). The times are medians; a ratio is the median of the ratios of each\n"
              "KESTRAN run to the loop run beside it, which keeps less of the load from the rest of a shared machine.\n\n",
              s.repeat, kOldLevel, kNewLevel);
  std::printf("## On a tmpfs (%s)\n\n", s.shm.c_str());
  PrintTmpfsTable(cases, per_record);
  std::printf("\n## On the disk\n\n");
  PrintDiskTable(disk_cases);
  bool same = true;
  for (const auto* list : {&cases, &disk_cases}) {
    for (const Case& c : *list) same = same && c.same_bytes;
  }
  return same ? 0 : 1;
}

bool ParseCount(std::string_view text, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--repeat" && has_value && ParseCount(argv[i + 1], s.repeat) && s.repeat > 0) {
      ++i;
    } else if (arg == "--small") {
      s.small = true;
    } else if (arg == "--no-callgrind") {
      s.callgrind = false;
    } else if (arg == "--kestran" && has_value) {
      s.kestran = argv[++i];
    } else if (arg == "--shm" && has_value) {
      s.shm = argv[++i];
    } else if (arg == "--disk" && has_value) {
      s.disk = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_scan [--repeat N] [--small] [--kestran PATH] [--shm DIR] [--disk DIR] "
                   "[--no-callgrind]\n");
      return 2;
    }
  }
  try {
    return Run(s);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "\nbench_scan: %s\n", error.what());
    return 1;
  }
}
