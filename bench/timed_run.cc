#include "timed_run.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

char path_env[] = "PATH=/usr/bin:/bin";
char term_env[] = "TERM=xterm-256color";
char* environment[] = {path_env, term_env, nullptr};

std::vector<char*> Arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Reads the terminal's master side until the last holder of the slave side
// has gone (EIO), as a terminal would take the output in.
void Drain(int master, std::atomic<std::uint64_t>& bytes) {
  static thread_local char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      bytes += static_cast<std::uint64_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

// The child's standard streams: /dev/null in, and out /dev/null or the slave
// side of a fresh 80 x 25 pseudo-terminal whose master side a thread drains.
// All close on exec, so the child has its three streams and nothing else.
class Streams {
 public:
  explicit Streams(Output output) {
    in_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (output == Output::kTerminal) {
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      if (openpty(&master_, &out_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
      fcntl(master_, F_SETFD, FD_CLOEXEC);
      fcntl(out_, F_SETFD, FD_CLOEXEC);
      drain_ = std::thread(Drain, master_, std::ref(bytes_));
    } else {
      out_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    if (in_ < 0 || out_ < 0) throw std::runtime_error("cannot open /dev/null");
  }
  ~Streams() {
    Finish();
    for (int fd : {in_, master_}) {
      if (fd >= 0) close(fd);
    }
  }
  int In() const { return in_; }
  int Out() const { return out_; }

  // After the child's exit: our slave side goes, and the drain ends when the
  // terminal's buffer is empty. The bytes the child wrote to it.
  std::uint64_t Finish() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (drain_.joinable()) drain_.join();
    return bytes_;
  }

 private:
  int in_ = -1, out_ = -1, master_ = -1;
  std::atomic<std::uint64_t> bytes_{0};
  std::thread drain_;
};

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// VmHWM of a process stopped at its exit, in kB.
long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Follows a traced child to its end: at the stop after its exec, asks for a
// stop at its exit too, and there reads its peak memory. Other signals are
// passed on.
long FollowTraced(pid_t pid, int& status) {
  long peak_kb = 0;
  bool exec_seen = false;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int signal_number = WSTOPSIG(status);
    if (signal_number == SIGTRAP && !exec_seen) {
      exec_seen = true;
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      signal_number = 0;
    } else if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
      peak_kb = PeakResidentKb(pid);
      signal_number = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, signal_number);
  }
  return peak_kb;
}

}  // namespace

RunResult TimedRun(const std::vector<std::string>& argv, const std::filesystem::path& dir, Output output) {
  Streams streams(output);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, streams.In(), 0);
  posix_spawn_file_actions_adddup2(&actions, streams.Out(), 1);
  posix_spawn_file_actions_adddup2(&actions, streams.Out(), 2);
  std::vector<char*> args = Arguments(argv);
  int status = 0;
  rusage usage{};
  pid_t pid = -1;
  // The timed part: the spawn (a vfork and the exec), the program, its exit.
  const double start = Now();
  int spawn_error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment);
  pid_t waited = spawn_error == 0 ? wait4(pid, &status, 0, &usage) : -1;
  const double stop = Now();

  posix_spawn_file_actions_destroy(&actions);
  RunResult result;
  result.terminal_bytes = streams.Finish();
  if (spawn_error != 0) throw std::runtime_error("cannot start " + argv[0]);
  if (waited != pid) throw std::runtime_error("wait4 failed for " + argv[0]);
  result.seconds = stop - start;
  result.exit_code = ExitCode(status);
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

RunResult MemoryRun(const std::vector<std::string>& argv, const std::filesystem::path& dir, Output output) {
  Streams streams(output);
  std::vector<char*> args = Arguments(argv);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || dup2(streams.In(), 0) < 0 || dup2(streams.Out(), 1) < 0 ||
        dup2(streams.Out(), 2) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execve(args[0], args.data(), environment);
    _exit(127);
  }
  int status = 0;
  RunResult result;
  result.max_rss_kb = FollowTraced(pid, status);
  result.terminal_bytes = streams.Finish();
  result.exit_code = ExitCode(status);
  return result;
}

}  // namespace bench
