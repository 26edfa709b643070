/*
 * Abstract lookup by name whose optional result keeps a missing value distinct from empty text.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestran::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Get(std::string_view name) = 0;
};

}  // namespace kestran::platform
