#pragma once
// The rigs kestran runs beside in end-to-end tests, and what tests read back:
//
//   FileServer server({.lock_error = "EOPNOTSUPP"});  // faulty_fs mounted in a temp dir
//   if (!server.mounted()) GTEST_SKIP() << server.why_not();
//   server.Faults("write OVUSERS.DAT EIO@1\n");        // see tests/fusefs/fault_rules.h
//   RunKestran(server.mount(), {...});                 // the files lie in server.backing()
//
//   Board board(path, {"--workers=write:2,upgrade:2"});  // the test board, started at once
//   board.WaitReady(); BoardJournal j = board.Stop();
//
//   TerminalRun t = RunOnTerminal(dir, {"/S=10", "/N=20"});  // standard output a pty
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "fusefs/fault_rules.h"
#include "run_kestran.h"

namespace kestran::e2e {

constexpr int kCounterAt = 200;  // the board's 32-bit counter in a record

inline std::uint32_t CounterOf(const std::string& file, std::size_t record) {
  std::uint32_t value;
  std::memcpy(&value, file.data() + record * kRecord + kCounterAt, sizeof value);
  return value;
}

// An errno by the name the fault rules use ("EIO"), or 0: the file
// system's own table.
using fusefs::ErrnoNamed;

// The faulty file system over a backing directory, mounted in a temporary
// one for the object's life. Faults are set with Faults(); lock errnos only
// at the mount, as the kernel asks once whether the file system keeps locks.
class FileServer {
 public:
  struct Options {
    std::string lock_error = "";   // what byte-range locks answer ("ENOLCK"); "" for the kernel's own
    std::string flock_error = "";  // what flock answers; "" for the kernel's own
    int threads = 0;               // requests answered at once, as a server's slots; 0: one at a time
  };

  FileServer() : FileServer(Options{}) {}
  explicit FileServer(const Options& options) {
    why_not_ = WhyNot();
    if (!why_not_.empty()) return;
    std::filesystem::create_directory(places_.PathOf("backing"));
    std::filesystem::create_directory(places_.PathOf("mount"));
    Faults("");
    std::vector<std::string> arguments = {"--control=" + places_.PathOf("control")};
    if (!options.lock_error.empty()) arguments.push_back("--lock=" + options.lock_error);
    if (!options.flock_error.empty()) arguments.push_back("--flock=" + options.flock_error);
    if (options.threads > 0) {
      arguments.push_back("--threads=" + std::to_string(options.threads));
      arguments.push_back("--peak=" + places_.PathOf("peak"));
    }
    arguments.insert(arguments.end(), {backing(), mount()});
    server_ = std::make_unique<Process>(KESTRAN_FAULTY_FS, arguments, places_.path());
    if (!WaitUntil([&] { return Mounted() || server_->Exited(); }, 10) || !Mounted()) {
      why_not_ = "the FUSE mount was refused, so the file-server tests do not run: " + server_->Wait(5).err;
      server_.reset();
    }
  }
  ~FileServer() {
    if (server_ == nullptr) return;
    if (std::system(("fusermount3 -u '" + mount() + "' 2>/dev/null || umount -l '" + mount() + "'").c_str()) != 0) {
      server_->Signal(SIGTERM);
    }
    server_->Wait(10);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  bool mounted() const { return server_ != nullptr; }
  const std::string& why_not() const { return why_not_; }
  std::string backing() const { return places_.PathOf("backing"); }
  std::string mount() const { return places_.PathOf("mount"); }

  // The most writes the server has had in hand at once (with threads).
  int PeakWrites() const { return std::atoi(ReadWholeFile(places_.PathOf("peak")).c_str()); }

  // Replaces the fault rules at once (the file system reads them anew).
  void Faults(const std::string& rules) const {
    WriteWholeFile(places_.PathOf("control.new"), rules);
    std::filesystem::rename(places_.PathOf("control.new"), places_.PathOf("control"));
  }

 private:
  static std::string WhyNot() {
    if (std::string(KESTRAN_FAULTY_FS).empty()) return "libfuse3 was missing at build time, so no file server is mounted";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing here, so no file server is mounted";
    if (std::system("command -v fusermount3 >/dev/null") != 0) return "fuse3 is not installed, so no file server is mounted";
    return "";
  }
  // The mount point lies on a device other than its directory's.
  bool Mounted() const {
    struct stat inner {}, outer {};
    return stat(mount().c_str(), &inner) == 0 && stat(places_.path().c_str(), &outer) == 0 &&
           inner.st_dev != outer.st_dev;
  }

  WorkDir places_;
  std::string why_not_;
  std::unique_ptr<Process> server_;
};

// What the board's workers did, merged.
struct BoardJournal {
  std::map<long, long> increments;
  std::vector<long> raised;
  long reads = 0;
  bool whole = false;  // the board ended by itself with its journal written
};

inline BoardJournal ParseJournal(const std::string& text) {
  BoardJournal journal;
  std::istringstream in(text);
  for (std::string fact; in >> fact;) {
    long user = 0, n = 0;
    if (fact == "increments" && in >> user >> n) journal.increments[user] += n;
    if (fact == "raised" && in >> user) journal.raised.push_back(user);
    if (fact == "reads" && in >> n) journal.reads = n;
  }
  return journal;
}

// The test board on a user file, started at once; see tests/board/board.cc.
class Board {
 public:
  Board(const std::string& user_file, std::vector<std::string> options) {
    options.insert(options.begin(), user_file);
    options.push_back("--journal=" + scratch_.PathOf("journal"));
    process_ = std::make_unique<Process>(KESTRAN_TEST_BOARD, options, scratch_.path());
  }
  bool WaitReady() const {
    return WaitUntil([&] { return process_->OutSoFar().find("ready") != std::string::npos; }, 10);
  }
  // Stops the workers and reads their journal.
  BoardJournal Stop() {
    process_->Signal(SIGTERM);
    const RunResult r = process_->Wait(30);
    BoardJournal journal = ParseJournal(ReadWholeFile(scratch_.PathOf("journal")));
    journal.whole = r.exit_code == 0;
    return journal;
  }

 private:
  WorkDir scratch_;
  std::unique_ptr<Process> process_;
};

struct TerminalRun {
  int exit_code = -1;
  std::string screen;  // every byte written to the terminal
};

// kestran with standard output and standard error on a pseudo-terminal of
// 80 x 25 (TERM=xterm), standard input from /dev/null so that its closing
// wait returns at once; to its end.
inline TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_text = {KESTRAN_BINARY};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    setenv("TERM", "xterm", 1);
    execv(KESTRAN_BINARY, argv.data());
    _exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  char buffer[65536];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) run.screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace kestran::e2e
