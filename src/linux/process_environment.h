#pragma once
// The process environment.
#include "platform/environment.h"

namespace kestran::platform {

class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override;
};

}  // namespace kestran::platform
