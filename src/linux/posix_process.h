#pragma once
// The process's standard handles written with write(2), and its signals
// (signals.h).
#include "platform/process.h"

namespace kestran::linux {

class PosixProcess : public platform::Process {
 public:
  int WriteHandle(int handle, std::string_view bytes) override;
  void CatchSignals() override;
  bool IsTerminal(int handle) override;
};

}  // namespace kestran::linux
