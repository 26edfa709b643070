#include "platform/services.h"

#include <cstdlib>

namespace kestran::platform {

namespace {
Services* installed = nullptr;
}

Services& Sys() {
  if (installed == nullptr) std::abort();  // wiring fault: nothing to run on
  return *installed;
}

void InstallServices(Services* services) { installed = services; }

}  // namespace kestran::platform
