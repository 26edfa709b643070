#pragma once
// --undo: the journal's most recent run that changed users and was not yet
// taken back is taken back, whatever way it ended. Each of its changes is
// undone under the same record locks and reads again as a run makes: a
// record that still holds the same user at the level the run gave gets the
// old level back (its two bytes alone); a user the board has changed since
// (another level, another name at that place) is left as it is and named on
// standard error. The screen, the change log and the journal take it as a
// run with the two levels swapped.
namespace kestran::driver {

void TakeBackTheLastRun();

}  // namespace kestran::driver
