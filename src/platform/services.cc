#include "platform/services.h"

#include <cstdlib>

namespace kestran::platform {

namespace detail {
Services* installed_services = nullptr;

void NoServicesInstalled() { std::abort(); }  // wiring fault: nothing to run on
}  // namespace detail

void InstallServices(Services* services) { detail::installed_services = services; }

}  // namespace kestran::platform
