#pragma once
// The taking-back's walk over the user file: from change to change of the
// run taken back, in record order, through the same loads, locks and ends
// as a run's scan (a request to stop, a read that fails, a file that
// shrank), each load's changes journaled before the first of them is made;
// in quick mode a load's take-backs go to the system as one batch, as a
// run's write-backs do.
#include <cstdint>
#include <functional>
#include <vector>

#include "driver/journal_reader.h"
#include "userfile/user_file.h"

namespace kestran::driver {

struct UndoCounts {
  std::uint32_t taken_back = 0;
  std::uint32_t left_alone = 0;  // named on standard error
};

// Run settings as the plan left them: OldLevel the level the run gave,
// NewLevel the one it took away.
UndoCounts TakeBackTheChanges(userfile::UserFile& file, const std::vector<journal::JournaledChange>& changes);
// The same walk for a dry run: each user it would take back handed to
// `list`, nothing written or journaled.
UndoCounts ListTheChanges(userfile::UserFile& file, const std::vector<journal::JournaledChange>& changes,
                          const std::function<void(const std::uint8_t*)>& list);

}  // namespace kestran::driver
