#pragma once
// A whole platform of fakes for in-process tests: a fresh screen, a fake
// clock, keyboard, display, speaker and environment, a DOS arena, the real
// signals, and real files in a temporary directory that is the current
// directory for the fixture's life. Installs itself as the services in use.
#include <memory>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "fakes/faulty_file_system.h"
#include "linux/posix_file_system.h"
#include "linux/write_way_choice.h"
#include "linux/posix_process.h"
#include "platform/services.h"
#include "screen/screen.h"

namespace kestran::fakes {

using linux::WriteWay;

// The way of writing a batch for a test on real files, on every file (a
// local one too): set while it lives, chosen afresh after. had() is false
// where the kernel offers no io_uring.
class WritingWay {
 public:
  explicit WritingWay(WriteWay way) : had_(linux::UseWriteWay(way)) {}
  ~WritingWay() { linux::ForgetWriteWay(); }
  WritingWay(const WritingWay&) = delete;
  WritingWay& operator=(const WritingWay&) = delete;
  bool had() const { return had_; }

 private:
  bool had_;
};

// "Ring" or "OneByOne", for a test's name.
inline const char* WritingWayName(WriteWay way) { return way == WriteWay::kRing ? "Ring" : "OneByOne"; }

// A temporary directory that is the current directory while it lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file in the directory.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

class TestServices {
 public:
  explicit TestServices(std::vector<std::string> arguments = {},
                        std::uint32_t dos_paragraphs = platform::DosArena::kDefaultParagraphs);
  ~TestServices();

  // Replaces the arena (before the program creates file objects).
  void SetArena(std::uint32_t paragraphs);
  void SetArguments(std::vector<std::string> arguments);

  TempDir dir;
  screen::Screen screen;
  FakeClock clock;
  FakeDisplay display;
  FakeKeyboard keyboard;
  FakeSpeaker speaker;
  FakeEnvironment environment;
  linux::PosixFileSystem real_files;
  // The real signals, as the program has them; the handles are -1 below.
  linux::PosixProcess process;
  FaultyFileSystem files{real_files};
  std::unique_ptr<platform::DosArena> arena;
  platform::Services services;
};

}  // namespace kestran::fakes
