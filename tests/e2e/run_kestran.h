#pragma once
// Runs the built kestran as a real process for end-to-end tests: in a
// directory of the test's choosing, standard input from /dev/null (or a pipe
// that stays silent), standard output and standard error caught in full
// (standard output is then not a terminal, so it carries the final screen as
// plain text).
//
//   kestran::e2e::WorkDir dir;                      // a fresh temporary directory
//   dir.Write("OVUSERS.DAT", bytes);
//   kestran::e2e::RunResult r = kestran::e2e::RunKestran(dir.path(), {"/S=10", "/N=20"});
//   r.exit_code, r.killed_by, r.out, r.err, r.timed_out, r.seconds; r.Row(5) is screen row 5
//
//   kestran::e2e::KestranProcess p(dir.path(), {"/S=10"});   // started at once
//   p.WaitUntilCatching(SIGTERM); p.Signal(SIGTERM); RunResult r = p.Wait();
//
//   StartOptions o; o.silent_input = true;   // a wait for a key runs its full time
//   kestran::e2e::KestranProcess q(dir.path(), {"/S=10", "/L"}, o);
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_folders.h"

extern char** environ;

namespace kestran::e2e {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A temporary directory, removed with everything in it at the end.
class WorkDir {
 public:
  WorkDir() : path_(fakes::MakeTempFolder("kestran-e2e")) {
    if (path_.empty()) throw std::runtime_error("mkdtemp failed");
  }
  ~WorkDir() { fakes::RemoveTempFolder(path_); }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const { WriteWholeFile(PathOf(name), bytes); }
  std::string Read(const std::string& name) const { return ReadWholeFile(PathOf(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

 private:
  std::string path_;
};

// Waits until the condition holds, looking every 10 ms; false when the limit
// passes first.
inline bool WaitUntil(const std::function<bool()>& condition, double limit_seconds = 5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the file holds `text`; false when the limit passes first.
inline bool WaitForFileText(const std::string& path, const std::string& text, double limit_seconds = 5) {
  return WaitUntil([&] { return ReadWholeFile(path).find(text) != std::string::npos; }, limit_seconds);
}

// Whether a line is the expected one, "?" in it standing for any hexadecimal
// digit (a code location, "run-time error 216 at ????:????").
inline bool MatchesWithCodeLocation(const std::string& actual, const std::string& expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const char c = actual[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (expected[i] == '?' ? !hex : expected[i] != c) return false;
  }
  return true;
}

struct RunResult {
  int exit_code = -1;     // the process's exit code; 128 + n when killed by signal n
  int killed_by = 0;      // n when killed by signal n, 0 when it exited by itself
  bool timed_out = false; // killed by Wait's time limit
  std::string out;        // standard output: the final screen as text
  std::string err;
  double seconds = 0;     // wall time from start to end

  // Row n (1-based) of the final screen text, "" past its last line.
  std::string Row(int n) const {
    std::size_t start = 0;
    for (int row = 1; row < n; ++row) {
      start = out.find('\n', start);
      if (start == std::string::npos) return "";
      ++start;
    }
    std::size_t end = out.find('\n', start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  bool OutHas(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// How a process starts, beyond its program, arguments and directory.
struct StartOptions {
  std::vector<std::string> environment_changes;  // "NAME=VALUE" sets, "NAME" alone removes
  bool clean_environment = false;  // the changes apply to an empty environment, not to this one
  // Standard input an open pipe on which nothing ever comes, so that a wait
  // for a key runs its time; otherwise /dev/null, which is at its end at once.
  bool silent_input = false;
};

// Only PATH, so nothing of the caller's own environment reaches the program.
inline StartOptions BareStart(bool silent_input = false) {
  StartOptions options;
  options.environment_changes = {"PATH=/usr/bin:/bin"};
  options.clean_environment = true;
  options.silent_input = silent_input;
  return options;
}

// A lock on bytes of a file (a write lock unless F_RDLCK is asked for),
// held as another program would hold it until Release or the end. It is an
// open-file-description lock, so the test may read the file meanwhile: a
// classic lock would go with the first close of any handle on the file.
class ByteLock {
 public:
  ByteLock(const std::string& path, off_t start, off_t length, short type = F_WRLCK)
      : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    lock_.l_type = type;
    lock_.l_whence = SEEK_SET;
    lock_.l_start = start;
    lock_.l_len = length;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock_) == 0;
  }
  ~ByteLock() { Release(); }
  ByteLock(const ByteLock&) = delete;
  ByteLock& operator=(const ByteLock&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (held_) {
      lock_.l_type = F_UNLCK;
      fcntl(fd_, F_OFD_SETLK, &lock_);
      held_ = false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  struct flock lock_ {};
  bool held_ = false;
};

// A running program: any executable, arguments, working directory and
// environment changes ("NAME=VALUE" sets, "NAME" alone removes).
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& arguments, const std::string& dir,
          const std::vector<std::string>& environment_changes = {})
      : Process(program, arguments, dir, StartOptions{environment_changes}) {}

  Process(const std::string& program, const std::vector<std::string>& arguments, const std::string& dir,
          const StartOptions& options) {
    out_path_ = capture_.PathOf("stdout");
    err_path_ = capture_.PathOf("stderr");
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_text = Environment(options);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int silent[2] = {-1, -1};
    if (options.silent_input && pipe2(silent, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int in = options.silent_input ? silent[0] : open("/dev/null", O_RDONLY);
      int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    // The child alone reads; the writing end stays open here, unused, until the end.
    if (options.silent_input) {
      close(silent[0]);
      silent_writer_ = silent[1];
    }
  }
  ~Process() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    CloseSilentInput();
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const { kill(pid_, signal_number); }

  // The program sleeps (in a wait of its own or a blocking call), as the
  // kernel reports its state; false when the limit passes first.
  bool WaitUntilAsleep(double limit_seconds = 5) const {
    return WaitUntil([this] { return State() == 'S'; }, limit_seconds);
  }
  // A signal sent to the program is no longer pending: its handler has run or
  // is running, before the program's own code goes on. False when the limit
  // passes first.
  bool WaitUntilTaken(int signal_number, double limit_seconds = 5) const {
    return WaitUntil([&] { return !Pending(signal_number); }, limit_seconds);
  }
  double SecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // The program has ended (and is not yet waited for).
  bool Exited() const {
    const char state = State();
    return state == 'Z' || state == '\0';
  }
  // The program has its own handler for the signal (it then answers it
  // rather than dying of it); false when the limit passes first.
  bool WaitUntilCatching(int signal_number, double limit_seconds = 5) const {
    return WaitUntil([&] { return MaskHas("SigCgt:", signal_number); }, limit_seconds);
  }
  // The standard output written so far.
  std::string OutSoFar() const { return ReadWholeFile(out_path_); }

  // Waits for the end (killing the program after the limit).
  RunResult Wait(double limit_seconds = 60) {
    RunResult result;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (SecondsSinceStart() > limit_seconds) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    CloseSilentInput();
    result.seconds = SecondsSinceStart();
    result.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(out_path_);
    result.err = ReadWholeFile(err_path_);
    return result;
  }

 private:
  static std::vector<std::string> Environment(const StartOptions& options) {
    std::vector<std::string> env;
    if (!options.clean_environment) {
      for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    }
    for (const std::string& change : options.environment_changes) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
      if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
  }

  void CloseSilentInput() {
    if (silent_writer_ >= 0) close(silent_writer_);
    silent_writer_ = -1;
  }

  std::string ProcFile(const char* name) const { return "/proc/" + std::to_string(pid_) + "/" + name; }
  // The state letter of /proc/<pid>/stat: the field after the parenthesised name.
  char State() const {
    const std::string stat = ReadWholeFile(ProcFile("stat"));
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
  }
  // The signal's bit in the thread's or the process's pending mask.
  bool Pending(int signal_number) const {
    return MaskHas("SigPnd:", signal_number) || MaskHas("ShdPnd:", signal_number);
  }
  // The signal's bit in a mask line of /proc/<pid>/status ("SigCgt:", ...).
  bool MaskHas(const std::string& mask, int signal_number) const {
    std::istringstream status(ReadWholeFile(ProcFile("status")));
    const unsigned long long bit = 1ull << (signal_number - 1);
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(mask, 0) == 0) return (std::stoull(line.substr(mask.size()), nullptr, 16) & bit) != 0;
    }
    return false;
  }

  WorkDir capture_;  // where standard output and error are caught
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  int silent_writer_ = -1;  // the writing end of the silent input, if any
  bool done_ = false;
  std::chrono::steady_clock::time_point start_;
};

// kestran, started at once in `dir`.
class KestranProcess : public Process {
 public:
  KestranProcess(const std::string& dir, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment_changes = {})
      : Process(KESTRAN_BINARY, arguments, dir, environment_changes) {}
  KestranProcess(const std::string& dir, const std::vector<std::string>& arguments, const StartOptions& options)
      : Process(KESTRAN_BINARY, arguments, dir, options) {}
};

// Runs kestran in `dir` to its end.
inline RunResult RunKestran(const std::string& dir, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment_changes = {},
                            double limit_seconds = 60) {
  return KestranProcess(dir, arguments, environment_changes).Wait(limit_seconds);
}

// Runs the sample tool in `dir`: make_sample_users [--force] [FILE] [COUNT] [SEED].
inline RunResult RunSampleTool(const std::string& dir, const std::vector<std::string>& arguments) {
  return Process(KESTRAN_SAMPLE_TOOL, arguments, dir).Wait();
}

}  // namespace kestran::e2e
