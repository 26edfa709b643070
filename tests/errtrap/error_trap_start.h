#pragma once
// The program's start-up as far as the error trap, as the fixtures of the
// error trap's tests take it: the run-time fresh, the start-up cursor saved,
// the console's exit handler and then the error trap's hooked in.
#include "dosrt/runtime.h"
#include "errtrap/error_trap.h"
#include "screen/console.h"
#include "screen/toolkit.h"

namespace kestran::testing_errtrap {

inline void StartAsFarAsTheErrorTrap() {
  dosrt::ResetRuntime();
  screen::InitCursorSaver();
  screen::InitConsole();
  errtrap::InstallErrorTrap();
}

}  // namespace kestran::testing_errtrap
