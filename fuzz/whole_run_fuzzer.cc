// Fuzzes a whole run in process: any arguments (one per line), any bytes of
// the user file and of a switch file SW.TXT, on the fake screen, clock and
// keyboard and real files confined to a directory of their own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "confined_files.h"
#include "driver/program.h"
#include "fakes/test_services.h"
#include "input_parts.h"
#include "platform/dos_arena.h"
#include "working_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestran::fuzzing::FuzzerDirectory();  // before the services' directory is entered
  static kestran::fakes::TestServices sys;
  static kestran::fuzzing::ConfinedFiles confined(sys.files);
  const kestran::fuzzing::WorkingIn here(sys.dir.path());
  sys.services.files = &confined;
  sys.keyboard.input_closed = true;  // the closing wait returns at once
  // Nothing an earlier input left grows from input to input.
  sys.speaker = {};
  sys.display = {};

  // The directory as the input makes it, and nothing left of earlier runs.
  for (const auto& entry : std::filesystem::directory_iterator(sys.dir.path())) {
    std::filesystem::remove_all(entry.path());
  }
  const std::vector<std::string> parts = kestran::fuzzing::InputParts(data, size, 3);
  sys.dir.Write("OVUSERS.DAT", parts[1]);
  sys.dir.Write("SW.TXT", parts[2]);
  sys.SetArguments(kestran::fuzzing::ArgumentLines(parts[0]));
  sys.SetArena(kestran::platform::DosArena::kDefaultParagraphs);

  kestran::driver::ProgramEntry();
  return 0;
}
