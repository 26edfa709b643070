// Fuzzes the switch module: any command tail (one argument per line) and any
// switch file named by /CmdLine; every question is asked of the result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confined_files.h"
#include "dosrt/runtime.h"
#include "fakes/test_services.h"
#include "input_parts.h"
#include "support/switches.h"
#include "working_directory.h"

namespace {

const char* const kNames[] = {"/S", "/N", "/Q", "/L", "/LOG", "/?", "/H", "/CmdLine", "-s", "/", "/LOGS"};

void Ask(std::string_view name) {
  kestran::support::SwitchPresent(name);
  kestran::support::SwitchText(name);
  kestran::support::SwitchNumber(name);
  kestran::support::SwitchHasValue(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestran::fuzzing::FuzzerDirectory();  // before the services' directory is entered
  static kestran::fakes::TestServices sys;
  static kestran::fuzzing::ConfinedFiles confined(sys.files);
  const kestran::fuzzing::WorkingIn here(sys.dir.path());
  sys.services.files = &confined;

  const std::vector<std::string> parts = kestran::fuzzing::InputParts(data, size, 2);
  sys.dir.Write("SW.TXT", parts[1]);
  std::vector<std::string> arguments = kestran::fuzzing::ArgumentLines(parts[0]);
  arguments.push_back("/CmdLine=SW.TXT");
  sys.SetArguments(arguments);

  kestran::dosrt::ResetRuntime();
  // A switch file that fails once open ends the program as a fatal error.
  kestran::dosrt::RunToEnd([] { kestran::support::LoadCommandLine(); });
  for (const char* name : kNames) Ask(name);
  // And a name the input chose: its first argument.
  if (!arguments.empty()) Ask(arguments.front());
  return 0;
}
