#include "screen/screen_catch_up.h"
#include "linux/real_services.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dosrt/gnu_options.h"
#include "linux/console_speaker.h"
#include "linux/posix_file_system.h"
#include "linux/posix_process.h"
#include "linux/process_environment.h"
#include "linux/stdin_keyboard.h"
#include "linux/system_clock.h"
#include "linux/terminal/plain_display.h"
#include "linux/terminal/terminal_display.h"

namespace kestran::linux {

namespace {

// A standard handle that is closed gets /dev/null, so that no file the
// program opens later takes its number: screen text must never be written
// into the user file, nor a file read as keys.
void FillClosedStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// A dry run prints plain text only: the terminal is never taken over.
std::unique_ptr<platform::Display> MakeDisplay(platform::Clock& clock, bool dry_run) {
  const char* term = std::getenv("TERM");
  const bool terminal = !dry_run && isatty(1) == 1 && term != nullptr && term[0] != '\0' &&
                        std::strcmp(term, "dumb") != 0;
  // Keys typed at a terminal are taken whole even when the screen goes to a
  // file, so none of them is left for the shell.
  if (!terminal) return std::make_unique<terminal::PlainDisplay>(1, dry_run ? -1 : 0);
  terminal::TerminalOptions options;
  options.linux_console = std::strcmp(term, "linux") == 0;
  const char* no_color = std::getenv("NO_COLOR");
  options.no_color = no_color != nullptr && no_color[0] != '\0';
  return std::make_unique<terminal::TerminalDisplay>(clock, options);
}

std::string ProgramPath(int argc, char** argv) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
    return std::string(path, static_cast<std::size_t>(length));
  }
  return argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : std::string();
}

}  // namespace

struct RealPlatform::Parts {
  explicit Parts(bool dry_run) : display(MakeDisplay(clock, dry_run)), speaker(*display, screen, clock, 1) {}

  screen::Screen screen;
  SystemClock clock;
  std::unique_ptr<platform::Display> display;
  StdinKeyboard keyboard{0};
  PosixFileSystem files;
  platform::DosArena dos_memory;
  ConsoleSpeaker speaker;
  ProcessEnvironment environment;
  PosixProcess process;
  platform::Services services;
};

RealPlatform::RealPlatform(int argc, char** argv) {
  FillClosedStandardHandles();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  parts_ = std::make_unique<Parts>(dosrt::GnuOptionGiven(arguments, dosrt::GnuOption::kDryRun));
  platform::Services& s = parts_->services;
  s.screen = &parts_->screen;
  s.display = parts_->display.get();
  s.keyboard = &parts_->keyboard;
  s.clock = &parts_->clock;
  s.files = &parts_->files;
  s.dos_memory = &parts_->dos_memory;
  s.speaker = &parts_->speaker;
  s.environment = &parts_->environment;
  s.process = &parts_->process;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) s.arguments.emplace_back(argv[i]);
  }
  s.program_path = ProgramPath(argc, argv);
}

RealPlatform::~RealPlatform() {
  // Whatever ended the program, the terminal is left as it was found.
  parts_->speaker.Off();
  screen::CatchUpScreen();
  parts_->display->RestoreTerminal(parts_->screen);
}

platform::Services& RealPlatform::services() { return parts_->services; }

}  // namespace kestran::linux
