/*
 * Builds the in-process platform over a fresh current directory: a table of pointers to the
 * object's own members, installed by the constructor and withdrawn by the destructor while those
 * members still stand. TempDir is the first member, so the directory changes before the fakes are
 * built and changes back after they are gone. A replaced arena has to be entered in the table
 * again.
 */
#include "fakes/test_services.h"
#include "fakes/temp_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestran::fakes {

TempDir::TempDir() {
  path_ = MakeTempFolder("kestran-test");
  if (path_.empty()) std::abort();
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The folder is left before it is removed, and the error-code form keeps the destructor from
  // throwing when the old directory is gone.
  std::filesystem::current_path(previous_, ignored);
  RemoveTempFolder(path_);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream all;
  // A missing file gives an empty string, just as an empty one does.
  all << in.rdbuf();
  return all.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ + "/" + name);
}

TestServices::TestServices(std::vector<std::string> arguments, std::uint32_t dos_paragraphs)
    : arena(std::make_unique<platform::DosArena>(dos_paragraphs)) {
  services.screen = &screen;
  services.display = &display;
  services.keyboard = &keyboard;
  services.clock = &clock;
  services.files = &files;
  // The journal's own transfers leave the counts and failures that tests of
  // the user file and the log set up as they were; its tests take it back.
  files.set_aside = ".JNL";
  services.dos_memory = arena.get();
  services.speaker = &speaker;
  services.environment = &environment;
  services.process = &process;
  services.arguments = std::move(arguments);
  services.program_path = "/usr/local/bin/kestran";
  services.text_output_fd = -1;
  services.error_output_fd = -1;
  platform::InstallServices(&services);
}

TestServices::~TestServices() { platform::InstallServices(nullptr); }

void TestServices::SetArena(std::uint32_t paragraphs) {
  arena = std::make_unique<platform::DosArena>(paragraphs);
  // The assignment has freed the old arena, so the table's pointer dangles until this line.
  services.dos_memory = arena.get();
}

void TestServices::SetArguments(std::vector<std::string> arguments) {
  services.arguments = std::move(arguments);
}

}  // namespace kestran::fakes
