#pragma once
// The real platform: the terminal (or plain text when standard output is not
// one), standard input as the keyboard, the system clocks, Linux files, the
// console speaker and the process environment.
#include <memory>

#include "platform/services.h"

namespace kestran::linux {

class RealPlatform {
 public:
  RealPlatform(int argc, char** argv);
  ~RealPlatform();
  platform::Services& services();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kestran::linux
