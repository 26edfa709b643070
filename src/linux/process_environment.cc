/*
 * Looks a variable up afresh on each call and returns a copy.
 */
#include "linux/process_environment.h"

#include <cstdlib>

namespace kestran::linux {

std::optional<std::string> ProcessEnvironment::Get(std::string_view name) {
  const std::string key(name);  // getenv needs the terminating zero
  // With A=B=C set, getenv could match the key "A=B" and return "C".
  if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kestran::linux
