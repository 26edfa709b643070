#pragma once
// The process environment.
#include "platform/environment.h"

namespace kestran::linux {

class ProcessEnvironment : public platform::Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override;
};

}  // namespace kestran::linux
