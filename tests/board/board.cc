// test_board FILE [--workers=KIND:N,...] [--ofd] [--seconds=S] [--journal=PATH]
//                 [--old=LEVEL] [--third=LEVEL] [--hold=USER] [--pause=MICROSECONDS] [--think=MICROSECONDS] [--seed=N]
//
// A board for the tests: worker processes that lock user records of FILE,
// read them and write them back (see board_worker.h), beside a KESTRAN run.
// KIND is write, upgrade, read, hold or raise (default write:2). It writes
// "ready" on standard output once its workers are started, runs for S
// seconds (default: until SIGTERM or SIGINT), each worker pausing between two
// records (default 100 microseconds) and, holding the lock, between the read
// of a record and its write (default none), then stops the workers and
// writes the journal, one line per fact:
//
//   increments USER N   the counter at offset 200 of record USER went up N times
//   raised USER         record USER went from the old level to the third one
//   reads N             records read under a read lock
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board_worker.h"

namespace {

using kestran::board::Journal;
using kestran::board::WorkerKind;
using kestran::board::WorkerSettings;

volatile std::sig_atomic_t stop_requested = 0;
void OnStop(int) { stop_requested = 1; }

struct Options {
  std::string path;
  std::vector<std::pair<WorkerKind, int>> workers = {{WorkerKind::kWrite, 2}};
  bool ofd = false;
  double seconds = 0;  // 0: until told to stop
  std::string journal = "/dev/stdout";
  int old_level = 10, third_level = 30;
  long hold_user = 0;
  int pause = 100;
  int think = 0;
  unsigned seed = 1;
};

bool KindNamed(const std::string& name, WorkerKind& kind) {
  static const std::map<std::string, WorkerKind> kKinds = {{"write", WorkerKind::kWrite},
                                                            {"upgrade", WorkerKind::kUpgrade},
                                                            {"read", WorkerKind::kRead},
                                                            {"hold", WorkerKind::kHold},
                                                            {"raise", WorkerKind::kRaise}};
  auto it = kKinds.find(name);
  if (it == kKinds.end()) return false;
  kind = it->second;
  return true;
}

bool ParseWorkers(const std::string& text, Options& options) {
  options.workers.clear();
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    const std::size_t colon = item.find(':');
    WorkerKind kind;
    if (!KindNamed(item.substr(0, colon), kind)) return false;
    options.workers.push_back({kind, colon == std::string::npos ? 1 : std::atoi(item.c_str() + colon + 1)});
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq), value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (name == "--workers") {
      if (!ParseWorkers(value, options)) return false;
    } else if (name == "--ofd") {
      options.ofd = true;
    } else if (name == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (name == "--journal") {
      options.journal = value;
    } else if (name == "--old") {
      options.old_level = std::atoi(value.c_str());
    } else if (name == "--third") {
      options.third_level = std::atoi(value.c_str());
    } else if (name == "--hold") {
      options.hold_user = std::atol(value.c_str());
    } else if (name == "--pause") {
      options.pause = std::atoi(value.c_str());
    } else if (name == "--think") {
      options.think = std::atoi(value.c_str());
    } else if (name == "--seed") {
      options.seed = static_cast<unsigned>(std::atol(value.c_str()));
    } else if (arg.rfind("--", 0) != 0 && options.path.empty()) {
      options.path = arg;
    } else {
      return false;
    }
  }
  return !options.path.empty();
}

// The file's users and those of them on the old level.
bool Survey(const Options& options, WorkerSettings& base) {
  std::ifstream in(options.path, std::ios::binary);
  if (!in) return false;
  char record[kestran::board::kRecord];
  for (long user = 0; in.read(record, sizeof record); ++user) {
    const int level = static_cast<std::uint8_t>(record[kestran::board::kLevelAt]) |
                      static_cast<std::uint8_t>(record[kestran::board::kLevelAt + 1]) << 8;
    if (level == options.old_level) base.old_level_users.push_back(user);
    base.users = user + 1;
  }
  return base.users > 0;
}

void WriteJournal(std::ostream& out, const Journal& journal) {
  for (const auto& [user, n] : journal.increments) out << "increments " << user << ' ' << n << '\n';
  for (long user : journal.raised) out << "raised " << user << '\n';
  out << "reads " << journal.reads << '\n';
}

// A worker process; its journal goes to `journal_path` when it is told to stop.
pid_t StartWorker(const WorkerSettings& settings, const std::string& journal_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const Journal journal = kestran::board::RunWorker(settings, stop_requested);
  std::ofstream out(journal_path);
  WriteJournal(out, journal);
  out.close();  // _exit does not flush it
  _exit(out ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: test_board FILE [--workers=KIND:N,...] [--ofd] [--seconds=S] [--journal=PATH] "
                 "[--old=LEVEL] [--third=LEVEL] [--hold=USER] [--pause=MICROSECONDS] [--think=MICROSECONDS] [--seed=N]\n");
    return 2;
  }
  WorkerSettings base;
  base.path = options.path;
  base.ofd_locks = options.ofd;
  base.old_level = static_cast<std::int16_t>(options.old_level);
  base.third_level = static_cast<std::int16_t>(options.third_level);
  base.hold_user = options.hold_user;
  base.pause_microseconds = options.pause;
  base.think_microseconds = options.think;
  if (!Survey(options, base)) {
    std::perror(options.path.c_str());
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  char scratch[] = "/tmp/test-board-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  std::vector<pid_t> pids;
  std::vector<std::string> journals;
  for (const auto& [kind, count] : options.workers) {
    for (int i = 0; i < count; ++i) {
      WorkerSettings settings = base;
      settings.kind = kind;
      settings.seed = options.seed * 7919 + static_cast<unsigned>(pids.size());
      journals.push_back(std::string(scratch) + "/worker-" + std::to_string(pids.size()));
      pids.push_back(StartWorker(settings, journals.back()));
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  while (!stop_requested && (options.seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int failures = 0;
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  Journal all;
  for (const std::string& path : journals) {
    std::ifstream in(path);
    for (std::string fact; in >> fact;) {
      long user = 0, n = 0;
      if (fact == "increments" && in >> user >> n) all.increments[user] += n;
      if (fact == "raised" && in >> user) all.raised.push_back(user);
      if (fact == "reads" && in >> n) all.reads += n;
    }
    unlink(path.c_str());
  }
  rmdir(scratch);
  std::ofstream out(options.journal);
  WriteJournal(out, all);
  return failures == 0 && out ? 0 : 1;
}
