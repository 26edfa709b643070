#pragma once
// The platform seam: every service the program reaches outside its own
// memory. main wires the real implementations; tests wire fakes.
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/dos_arena.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/speaker.h"

namespace kestran::screen {
class Screen;  // the screen model (screen/screen.h)
}  // namespace kestran::screen

namespace kestran::platform {

struct Services {
  screen::Screen* screen = nullptr;
  Display* display = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  FileSystem* files = nullptr;
  DosArena* dos_memory = nullptr;
  Speaker* speaker = nullptr;
  Environment* environment = nullptr;
  Process* process = nullptr;
  // The arguments after the program name, as the shell passed them.
  std::vector<std::string> arguments;
  // The running executable's path.
  std::string program_path;
  // The handles plain text lines go to (a dry run's list) and the one line
  // about a failed end; -1 drops them (tests read them in process).
  int text_output_fd = kStandardOutput;
  int error_output_fd = kStandardError;
};

namespace detail {
extern Services* installed_services;
// Moves on at every InstallServices, so what is owed to the screen of
// earlier services can be told apart.
extern unsigned services_installed;
[[noreturn]] void NoServicesInstalled();
}  // namespace detail

// The services in use; InstallServices must have run. Inline: every record
// of a scan reaches it.
inline Services& Sys() {
  if (detail::installed_services == nullptr) detail::NoServicesInstalled();
  return *detail::installed_services;
}
void InstallServices(Services* services);

}  // namespace kestran::platform
