#pragma once
// The run counts users in 32-bit signed counters (record numbers, users
// checked and changed), as the system's design has them. A user file of
// more records than they hold would be counted wrong and its first records
// passed over: such a file is refused before anything is read or changed.
#include "userfile/user_file.h"

namespace kestran::driver {

// The most records a run can count.
constexpr std::int64_t kMostUsersCounted = 2147483647;

// Right after the user file's open: ends the run with the read error
// screen (exit code 1) and a line that says why when the file holds more
// records than a run can count; the file is closed unchanged.
void RefuseMoreUsersThanCounted(userfile::UserFile& file);

}  // namespace kestran::driver
