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
#include "screen/screen.h"
#include "platform/speaker.h"

namespace kestran::platform {

struct Services {
  Screen* screen = nullptr;
  Display* display = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  FileSystem* files = nullptr;
  DosArena* dos_memory = nullptr;
  Speaker* speaker = nullptr;
  Environment* environment = nullptr;
  // The arguments after the program name, as the shell passed them.
  std::vector<std::string> arguments;
  // The running executable's path.
  std::string program_path;
  // Where plain text lines go (a dry run's list) and where the one line
  // about a failed end goes; -1 drops them (tests read them in process).
  int text_output_fd = 1;
  int error_output_fd = 2;
};

namespace detail {
extern Services* installed_services;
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
