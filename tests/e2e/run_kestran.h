#pragma once
// Runs the built kestran as a real process for end-to-end tests: in a
// directory of the test's choosing, standard input from /dev/null, standard
// output and standard error caught in full (standard output is then not a
// terminal, so it carries the final screen as plain text).
//
//   kestran::e2e::WorkDir dir;                      // a fresh temporary directory
//   dir.Write("OVUSERS.DAT", bytes);
//   kestran::e2e::RunResult r = kestran::e2e::RunKestran(dir.path(), {"/S=10", "/N=20"});
//   r.exit_code, r.out, r.err, r.timed_out, r.seconds; r.Row(5) is screen row 5
//
//   kestran::e2e::KestranProcess p(dir.path(), {"/S=10"});   // started at once
//   p.Signal(SIGTERM); RunResult r = p.Wait();
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  WorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestran-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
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

struct RunResult {
  int exit_code = -1;     // the process's exit code; 128 + n when killed by signal n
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

// A running program: any executable, arguments, working directory and
// environment changes ("NAME=VALUE" sets, "NAME" alone removes).
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& arguments, const std::string& dir,
          const std::vector<std::string>& environment_changes = {}) {
    out_path_ = capture_.PathOf("stdout");
    err_path_ = capture_.PathOf("stderr");
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_text = Environment(environment_changes);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const { kill(pid_, signal_number); }
  double SecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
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
    result.seconds = SecondsSinceStart();
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(out_path_);
    result.err = ReadWholeFile(err_path_);
    return result;
  }

 private:
  static std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
      if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
  }

  WorkDir capture_;  // where standard output and error are caught
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  bool done_ = false;
  std::chrono::steady_clock::time_point start_;
};

// kestran, started at once in `dir`.
class KestranProcess : public Process {
 public:
  KestranProcess(const std::string& dir, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment_changes = {})
      : Process(KESTRAN_BINARY, arguments, dir, environment_changes) {}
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
