#pragma once
// The change log's block of a run that ended without finishing, closed by
// the run that found it so.
#include <vector>

#include "driver/journal_reader.h"

namespace kestran::driver {

// Appends to the unfinished run's change log, when it kept one, the lines
// of the changes the disk shows (`shown`, one for each of the journal's
// `changes`) that its block lacks, a line that says the run ended without
// finishing, and its summary.
void CloseTheUnfinishedBlock(const journal::RunSummary& run, const std::vector<journal::JournaledChange>& changes,
                             const std::vector<bool>& shown);

}  // namespace kestran::driver
