#pragma once
// kestran on a real terminal: a detached tmux session of 80 x 25 (or any
// size), its screen read back with capture-pane, and the processes in it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_kestran.h"

namespace kestran::e2e {

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The 25 rows of a capture (rows past its end are empty).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  lines.resize(25);
  return lines;
}

inline std::string Repeat(const std::string& glyph, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += glyph;
  return text;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a file of /proc/<pid> holds now, or "" once the process is gone: a
// process that ends between the open and the read fails the read (ESRCH),
// which a stream would throw for.
inline std::string ProcessFile(pid_t pid, const char* name) {
  std::ostringstream all;
  all << std::ifstream("/proc/" + std::to_string(pid) + "/" + name).rdbuf();
  return all.str();
}

// A field of /proc/<pid>/stat after the command's name: 0 is the state,
// 1 the parent's pid.
inline std::string StatField(pid_t pid, int field) {
  const std::string all = ProcessFile(pid, "stat");
  std::size_t close = all.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(all.substr(close + 2));
  std::string value;
  for (int i = 0; i <= field; ++i) rest >> value;
  return value;
}

// Bytes a process has read so far (its rchar).
inline long long BytesRead(pid_t pid) {
  std::istringstream in(ProcessFile(pid, "io"));
  std::string key;
  long long value = -1;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// The first child of a process, or 0.
inline pid_t ChildOf(pid_t parent) {
  pid_t found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0 && StatField(pid, 1) == std::to_string(parent)) found = pid;
    }
    closedir(proc);
  }
  return found;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("tmux -V 2>/dev/null").rfind("tmux", 0) != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "kestran-e2e-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Shell(Tmux("kill-server") + " 2>/dev/null");
  }
  std::string Tmux(const std::string& command) const { return "tmux -L " + socket_ + " -f /dev/null " + command; }
  // Runs a shell script in the test's directory in a new session "run".
  // Each session gets a server of its own: a server that was just told to
  // end may still hold its socket, and a new session there would die with it.
  void Start(const std::string& script, int columns = 80, int rows = 25) {
    socket_ = "kestran-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++sessions_);
    dir.Write("run.sh", "cd '" + dir.path() + "'\n" + script + "\n");
    ASSERT_EQ(std::system(Tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                               " -s run \"bash '" + dir.PathOf("run.sh") + "'\"")
                              .c_str()),
              0);
  }
  // The process the session's shell runs: the shell itself.
  pid_t PanePid() const { return static_cast<pid_t>(std::atoi(Shell(Tmux("display -p -t run '#{pane_pid}'")).c_str())); }
  // The shell's child once it has one (kestran), or 0 after the limit.
  pid_t WaitForChild(double seconds = 10) const {
    const pid_t shell = PanePid();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      if (pid_t child = ChildOf(shell)) return child;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
  }
  void Keys(const std::string& keys) const { Shell(Tmux("send-keys -t run " + keys)); }
  // The session's window made another size, as a person dragging its edge
  // would: the program in it gets SIGWINCH.
  void Resize(int columns, int rows) const {
    Shell(Tmux("resize-window -t run -x " + std::to_string(columns) + " -y " + std::to_string(rows)));
  }
  std::string Capture(bool colours) const {
    return Shell(Tmux(colours ? "capture-pane -p -e -t run" : "capture-pane -p -t run"));
  }
  // Captures until `part` shows (or a deadline passes).
  std::string CaptureWhen(const std::string& part, double seconds = 20) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string screen;
    do {
      screen = Capture(false);
      if (Has(screen, part)) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return screen;
  }

  WorkDir dir;
  std::string socket_;
  int sessions_ = 0;
};

}  // namespace kestran::e2e
