#pragma once
// What a taking-back is to do: the run it takes back, found in the journal
// and checked against the user file, and that run's changes in record order.
#include <vector>

#include "driver/journal_reader.h"
#include "userfile/user_file.h"

namespace kestran::driver {

struct UndoPlan {
  journal::RunSummary run;
  std::vector<journal::JournaledChange> changes;
};

// Reads the plan from the open journal, and the run settings become those
// of the run with its levels swapped. Nothing to take back, or a journal
// that is not the user file's, ends the run before anything changes.
UndoPlan PlanTheTakingBack(userfile::UserFile& file, int journal_handle);

}  // namespace kestran::driver
