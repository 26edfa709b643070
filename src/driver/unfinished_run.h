#pragma once
// A run that found the journal's last run unfinished (it was killed, or the
// machine stopped) says so before it does anything: how many of that run's
// changes the journal and the user file both show, and that --undo takes
// them back; its change log's block is closed; and the journal ends that
// run as one that did not finish, so no later run tells it again.
#include <cstdint>

#include "userfile/user_file.h"

namespace kestran::driver {

void TellOfAnUnfinishedRun(userfile::UserFile& file, int journal_handle);

// "Saturday January 2, 2027 4:05:11 a.m."
std::string RunDateWords(const platform::DateTime& when);

}  // namespace kestran::driver
