#pragma once
namespace kestran::driver {

// Checks that the user file is there, turns the switches into the run
// settings and has the change log opened when logging is asked for. Ends the
// run with the error screen (no user file), the usage screen (a level left
// out or not a number, both levels 0) or the engine's report (a log that
// cannot be opened).
void SetUpRun();
// SetUpRun's step that takes the levels and /Q from the command line: the
// settings they make and the words of a change built from them. Ends the
// run with the usage screen for levels that are wrong.
void TakeLevels();

}  // namespace kestran::driver
