// KESTRAN on a slow file server: its run against its own --dry-run on the
// same mount, the dry run being the least a run must do there (every load
// read, nothing written). The server is slow_fs, answering every call after
// a set delay on a set number of threads, over a directory on a tmpfs.
//
//   file_server_bench [--delay=MS] [--threads=N] [--users=N] [--repeat=N]
//                     [--percents=1,10,25,100] [--kestran=PATH] [--full-screen]
//
// Each share of matching users is timed `repeat` times, a run and a dry run
// back to back (the order turned every round), and the report gives the
// medians, their ratio and the median of the ratios of the pairs. Every run
// turns the matching users from one level to the other, and their count is
// checked after each: no change lost, none too many.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "linux/batch_writes.h"
#include "linux/write_way_choice.h"
#include "timed_run.h"
#include "user_files.h"

namespace fs = std::filesystem;

namespace {

// Times KESTRAN on a deliberately slow mount and prints a Markdown report on standard output, with
// progress on standard error. The entry point parses the settings, makes a scratch directory in
// /dev/shm and mounts the slow server there for one block. Inside that block the sample file is
// made, each share of matching users is measured, and the batched write-backs are timed on the
// mount and beneath it. Files are prepared and counted through the backing directory, which skips
// the delay, while the timed runs go through the mount. Errors travel as exceptions to the entry
// point, and the report is printed only once all measuring has succeeded.
constexpr int kLevelA = 71;
constexpr int kLevelB = 72;

struct Settings {
  int delay_ms = 5;
  int threads = 64;
  std::uint64_t users = 100000;
  int repeat = 3;
  std::vector<int> percents = {1, 10, 25, 100};
  std::string kestran = KESTRAN_BINARY;
  std::string tool = KESTRAN_SAMPLE_TOOL;
  std::string server = SLOW_FS;
  bool full_screen = false;  // runs without /Q, as a sysop starts one
};

// Takes a copy, so sorting leaves the caller's vector in round order, which the pairing of runs by
// index depends on. An even count averages the middle two: 4, 1, 3, 2 gives 2.5. An empty vector
// gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How many records of the file hold `level`.
std::uint64_t CountLevel(const fs::path& file, int level) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  // The chunk holds a whole number of records, so a full read never ends in the middle of one.
  std::vector<unsigned char> chunk(3000 * bench::kRecordLength);
  std::uint64_t count = 0;
  for (off_t at = 0;; at += static_cast<off_t>(chunk.size())) {
    const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
    if (got <= 0) break;
    // The bound leaves out a partial record at the end of what was read, so the two level bytes
    // are always inside the data.
    for (std::size_t r = 0; r + bench::kRecordLength <= static_cast<std::size_t>(got); r += bench::kRecordLength) {
      // The level is a signed 16-bit number, low byte first: bytes 0x47 0x00 give 71. The cast
      // makes 0xFF 0xFF come out as -1 instead of 65535.
      const int value = static_cast<std::int16_t>(chunk[r + bench::kLevelOffset] | (chunk[r + bench::kLevelOffset + 1] << 8));
      count += value == level ? 1 : 0;
    }
  }
  close(fd);
  return count;
}

// slow_fs mounted over a fresh directory for the object's life; it goes
// with this process, however that ends.
class Server {
 public:
  Server(const Settings& s, const fs::path& root) : mount_(root / "mount"), backing_(root / "backing") {
    // Both directories must exist before the fork, as the server is handed their paths on its
    // command line.
    fs::create_directories(mount_);
    fs::create_directories(backing_);
    pid_ = fork();
    if (pid_ == 0) {
      // The death signal stays set across the exec, so the server gets SIGTERM even when this
      // process is killed and no destructor runs.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const std::string delay = "--delay=" + std::to_string(s.delay_ms);
      const std::string threads = "--threads=" + std::to_string(s.threads);
      execl(s.server.c_str(), s.server.c_str(), delay.c_str(), threads.c_str(), backing_.c_str(), mount_.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when the exec fails. _exit leaves without running the parent's exit handlers
      // or flushing its copied stdio buffers a second time.
      _exit(127);
    }
    // Polls up to 1000 times, 10 ms apart, hence the 10 s of the message below. The non-blocking
    // waitpid notices a server that has already exited, so a failed start is reported at once and
    // not after the full wait.
    for (int tries = 0; tries < 1000 && !Mounted(); ++tries) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) throw std::runtime_error("slow_fs did not mount");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Mounted()) throw std::runtime_error("slow_fs did not mount within 10 s");
  }
  // Unmounting is what normally ends the server; SIGTERM is sent only if the unmount command
  // fails. The final wait reaps the child, so the server is gone before the caller removes the
  // directories.
  ~Server() {
    const std::string command = "fusermount3 -u '" + mount_.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would unmount the same directory and wait for the same child twice.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const fs::path& mount() const { return mount_; }
  const fs::path& backing() const { return backing_; }

 private:
  // A mounted file system has a device number of its own. Until the server is up, the mount
  // directory and its parent lie on the same file system and their numbers agree.
  bool Mounted() const {
    struct stat inner {}, outer {};
    return stat(mount_.c_str(), &inner) == 0 && stat(mount_.parent_path().c_str(), &outer) == 0 &&
           inner.st_dev != outer.st_dev;
  }

  fs::path mount_, backing_;
  pid_t pid_ = -1;
};

// Entry i of both vectors comes from the same round; the report relies on this for its ratios of
// pairs.
struct Row {
  int percent = 0;
  std::uint64_t matching = 0;
  std::vector<double> run, dry_run;
};

// The arguments are taken by value, so putting the program's path in front does not alter the
// caller's list. A nonzero exit throws, which keeps the time of a failed run out of the medians.
double TimedKestran(const Settings& s, const fs::path& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), s.kestran);
  const bench::RunResult r = bench::TimedRun(arguments, dir, bench::Output::kNull);
  if (r.exit_code != 0) throw std::runtime_error("kestran ended with " + std::to_string(r.exit_code));
  return r.seconds;
}

Row Measure(const Settings& s, const Server& server, int percent) {
  const fs::path file = server.backing() / "OVUSERS.DAT";
  Row row{percent, bench::SetMatching(file, percent, kLevelA, kLevelB), {}, {}};
  std::fprintf(stderr, "%d %%: %llu matching users\n", percent, static_cast<unsigned long long>(row.matching));
  int from = kLevelA, to = kLevelB;
  for (int round = 0; round < s.repeat; ++round) {
    std::vector<std::string> levels = {"/S=" + std::to_string(from), "/N=" + std::to_string(to)};
    if (!s.full_screen) levels.push_back("/Q");
    std::vector<std::string> dry = levels;
    dry.insert(dry.begin(), "--dry-run");
    // Even rounds start with the run, odd ones with the dry run, so neither always gains from what
    // the other left cached.
    const bool run_first = round % 2 == 0;
    if (!run_first) row.dry_run.push_back(TimedKestran(s, server.mount(), dry));
    row.run.push_back(TimedKestran(s, server.mount(), levels));
    if (run_first) row.dry_run.push_back(TimedKestran(s, server.mount(), dry));
    // After the swap, `from` is the level the users now have and `to` the one they left. After
    // round 0 that means every matching user at 72 and none at 71. The same swap sets up the next
    // round to turn them back.
    std::swap(from, to);
    if (CountLevel(file, from) != row.matching || CountLevel(file, to) != 0) {
      throw std::runtime_error("the run left " + std::to_string(CountLevel(file, from)) + " users at the new level, not " +
                               std::to_string(row.matching));
    }
    std::fprintf(stderr, "  round %d: run %.2f s, dry run %.2f s\n", round + 1, row.run.back(), row.dry_run.back());
  }
  return row;
}

std::string Today() {
  char text[32] = "";
  const std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

// One load's write-backs (a 65520-byte load holds 208 records), every
// record's level written back as it stands, through the file services'
// batch on each way in turn: the medians of `rounds` batches each.
struct BatchFigures {
  std::string where;
  // Median seconds per batch; the report multiplies them by 1000 to print milliseconds.
  double ring = 0, one_by_one = 0;
  bool ring_there = false;
};

// The file needs at least 208 records, or reading the levels throws. Since each write puts back
// the bytes just read, the file's content stays the same however many rounds are run.
BatchFigures MeasureBatch(const std::string& where, const fs::path& file, int rounds) {
  using kestran::linux::WriteWay;
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  // Sized once and never grown, because each write keeps a pointer into this buffer.
  std::vector<unsigned char> levels(208 * 2);
  std::vector<kestran::platform::BatchWrite> writes(208);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    writes[i].position = static_cast<std::int64_t>(i * bench::kRecordLength + bench::kLevelOffset);
    if (pread(fd, &levels[2 * i], 2, writes[i].position) != 2) throw std::runtime_error("cannot read " + file.string());
    writes[i].bytes = &levels[2 * i];
    writes[i].count = 2;
  }
  BatchFigures figures{where, 0, 0, kestran::linux::UseWriteWay(WriteWay::kRing)};
  std::vector<double> ring, one_by_one;
  for (int round = 0; round < rounds; ++round) {
    for (WriteWay way : {WriteWay::kRing, WriteWay::kOneByOne}) {
      // A way that cannot be used is skipped, leaving its vector empty and its median 0. The way
      // is chosen before the clock starts, so only the batch itself is timed.
      if (!kestran::linux::UseWriteWay(way)) continue;
      const auto start = std::chrono::steady_clock::now();
      if (kestran::linux::WriteBatchAt(fd, writes) != writes.size()) throw std::runtime_error("a batch failed");
      (way == WriteWay::kRing ? ring : one_by_one).push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  close(fd);
  figures.ring = Median(ring);
  figures.one_by_one = Median(one_by_one);
  return figures;
}

void ReportBatches(const std::vector<BatchFigures>& batches) {
  std::printf("\nOne load's write-backs, 208 two-byte writes, as one batch of the file services on each way\n"
              "(interleaved, medians; every level written back as it stood):\n\n");
  std::printf("| where | through io_uring | one by one | one by one / io_uring |\n| --- | ---: | ---: | ---: |\n");
  for (const BatchFigures& b : batches) {
    if (!b.ring_there) {
      std::printf("| %s | (no io_uring here) | %.3f ms | |\n", b.where.c_str(), b.one_by_one * 1e3);
      continue;
    }
    // A ratio above 1 means the ring was faster: 2 ms one by one against 1 ms through it prints
    // 2.00.
    std::printf("| %s | %.3f ms | %.3f ms | %.2f |\n", b.where.c_str(), b.ring * 1e3, b.one_by_one * 1e3,
                b.ring > 0 ? b.one_by_one / b.ring : 0);
  }
}

void Report(const Settings& s, const std::vector<Row>& rows) {
  std::printf("# KESTRAN on a file server\n\n");
  std::printf("Run %s by `bench/run_file_server_benchmark` (see docs/benchmarks.md). %llu users on `slow_fs`, a\n"
              "FUSE file system over a tmpfs that answers every call after %d ms, on %d threads; per share of\n"
              "matching users %d rounds of a run (%s) and a `--dry-run` side by side on the same mount, the order\n"
              "turned every round; medians. The run's changes were counted in the file after every round.\n\n",
              Today().c_str(), static_cast<unsigned long long>(s.users), s.delay_ms, s.threads, s.repeat,
              s.full_screen ? "on the full screen, its output not a terminal" : "`/Q`");
  std::printf("| matching | users changed | run | dry run | run / dry run | median of the pairs' ratios |\n");
  std::printf("| ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (const Row& row : rows) {
    std::vector<double> ratios;
    // Dividing within a round can differ from dividing the medians. Runs of 2, 3 and 8 s beside
    // dry runs of 1, 2 and 2 s give 3 / 2 = 1.5 for the medians, but pair ratios of 2, 1.5 and 4,
    // whose median is 2.0.
    for (std::size_t i = 0; i < row.run.size() && i < row.dry_run.size(); ++i) ratios.push_back(row.run[i] / row.dry_run[i]);
    const double run = Median(row.run), dry = Median(row.dry_run);
    std::printf("| %d %% | %llu | %.2f s | %.2f s | %.1f | %.1f |\n", row.percent,
                static_cast<unsigned long long>(row.matching), run, dry, dry > 0 ? run / dry : 0, Median(ratios));
  }
}

// Matches only at the start of the argument and with the equals sign: for "delay", --delay=5
// yields "5", while --delay alone is refused. On false, `value` is left untouched.
bool TakeValue(const std::string& arg, const char* name, std::string& value) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

std::vector<int> Percents(const std::string& list) {
  std::vector<int> percents;
  // For "1,10" the first comma is at 1, giving 1 and moving on to index 2; the next search finds
  // none, so the rest of the list gives 10 and the loop ends. An empty list gives no shares, and
  // so no rows.
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    percents.push_back(std::atoi(list.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return percents;
}

// When an option is repeated, the last one wins. An unknown argument throws, which ends the
// program with exit code 1 before anything is created.
Settings Parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (TakeValue(arg, "delay", value)) s.delay_ms = std::atoi(value.c_str());
    else if (TakeValue(arg, "threads", value)) s.threads = std::atoi(value.c_str());
    else if (TakeValue(arg, "users", value)) s.users = std::strtoull(value.c_str(), nullptr, 10);
    else if (TakeValue(arg, "repeat", value)) s.repeat = std::max(1, std::atoi(value.c_str()));
    else if (TakeValue(arg, "percents", value)) s.percents = Percents(value);
    else if (TakeValue(arg, "kestran", value)) s.kestran = value;
    else if (arg == "--full-screen") s.full_screen = true;
    else throw std::runtime_error("unknown argument: " + arg);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings s = Parse(argc, argv);
    // Must be a writable array, as mkdtemp replaces the X's in place with the name it made.
    char root_template[] = "/dev/shm/kestran-file-server-XXXXXX";
    if (mkdtemp(root_template) == nullptr) throw std::runtime_error("cannot make a directory in /dev/shm");
    const fs::path root = root_template;
    std::vector<Row> rows;
    std::vector<BatchFigures> batches;
    {
      // The enclosing block ends the server's life before the directory tree is removed below;
      // otherwise the removal would walk into a live mount.
      Server server(s, root);
      std::fprintf(stderr, "making %llu users\n", static_cast<unsigned long long>(s.users));
      bench::MakeSampleFile(s.tool, server.backing() / "OVUSERS.DAT", s.users);
      for (int percent : s.percents) rows.push_back(Measure(s, server, percent));
      batches.push_back(MeasureBatch("the file server", server.mount() / "OVUSERS.DAT", 15));
      // Without the server's delay a batch is quick, so many more rounds are affordable here.
      // Through the mount, 208 single writes at the default 5 ms each take over a second. Both
      // counts are odd, so each median is a time really measured.
      batches.push_back(MeasureBatch("the tmpfs beneath it", server.backing() / "OVUSERS.DAT", 2001));
    }
    fs::remove_all(root);
    Report(s, rows);
    ReportBatches(batches);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "file_server_bench: %s\n", e.what());
    return 1;
  }
}
