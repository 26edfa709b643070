#pragma once
// The program entry: the modules' start-up in order, the run, and the exit
// chain. Runs on the services installed; returns the process exit code.

namespace kestran::driver {

int ProgramEntry();

}  // namespace kestran::driver
