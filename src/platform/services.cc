#include "platform/services.h"

#include <cstdlib>

namespace kestran::platform {

namespace detail {
Services* installed_services = nullptr;
unsigned services_installed = 0;

void NoServicesInstalled() { std::abort(); }  // wiring fault: nothing to run on
}  // namespace detail

void InstallServices(Services* services) {
  detail::installed_services = services;
  ++detail::services_installed;
}

}  // namespace kestran::platform
