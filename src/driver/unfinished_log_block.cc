#include "driver/unfinished_log_block.h"

namespace kestran::driver {

void CloseTheUnfinishedBlock(const journal::RunSummary& run, const std::vector<journal::JournaledChange>& shown) {
  (void)run;
  (void)shown;
}

}  // namespace kestran::driver
