#include "platform/services.h"

#include <cstdlib>

#include "screen/screen_catch_up.h"

namespace kestran::platform {

namespace detail {
Services* installed_services = nullptr;

void NoServicesInstalled() { std::abort(); }  // wiring fault: nothing to run on
}  // namespace detail

void InstallServices(Services* services) {
  detail::installed_services = services;
  detail::pending_catch_up = nullptr;  // nothing is owed to a screen of new services
}

}  // namespace kestran::platform
