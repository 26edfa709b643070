#pragma once
// A wait for another program is shown, so it never looks like a hang: once
// a transfer or an open has waited a second, row 5 says what for and for how
// long at most, in the colours of the "Checking" line, and shows again what
// it showed when the wait is over. Where no screen shows, standard error
// says it once per wait. When nothing waits, no cell changes.
namespace kestran::driver {

// From now on the engine's long waits are shown.
void ShowLongWaits();
// Nothing shown (the program's reset).
void ResetWaitDisplay();

}  // namespace kestran::driver
