#pragma once
// The program entry: the modules' start-up in order, the run, and the exit
// chain. Runs on the services installed; returns the process exit code.

namespace kestran::driver {

int ProgramEntry();
// Standard output could not be written (an errno): standard error says so
// once, and a run that would have ended well ends with exit code 1. A
// reader that went away is no failure.
void TellOfLostOutput(int failure);

}  // namespace kestran::driver
