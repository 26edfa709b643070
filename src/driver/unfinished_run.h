#pragma once
// A run that found the journal's last run unfinished (it was killed, or the
// machine stopped) says so before it does anything: how many of that run's
// changes the journal and the user file both show, and that --undo takes
// them back; its change log's block is closed; and the journal ends that
// run as one that did not finish, so no later run tells it again.
#include <cstdint>

#include <string>

#include "platform/clock.h"

namespace kestran::driver {

// Before the run opens its change log or the user file to write: when the
// journal's last run is unfinished and no other run holds the journal or the
// user file. A journal that cannot be opened so is left to the run's own
// open, which says why.
void TellOfAnUnfinishedRun();

// "Saturday January 2, 2027 4:05:11 a.m."
std::string RunDateWords(const platform::DateTime& when);

}  // namespace kestran::driver
