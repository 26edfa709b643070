#include "driver/run_counters.h"

#include <memory>

namespace kestran::driver {

Counters counters;

namespace {

std::unique_ptr<userfile::UserFile> user_file;
std::unique_ptr<recfile::TextFile> change_log;

// A run that ended early leaves its objects as they were: they are not
// closed (their handles belong to the file layer of that run); replacing
// them frees only what they hold in memory.
void BuildFileObjects() {
  user_file = std::make_unique<userfile::UserFile>();
  change_log = std::make_unique<recfile::TextFile>();
}

}  // namespace

userfile::UserFile& UsersFile() {
  if (user_file == nullptr) BuildFileObjects();
  return *user_file;
}

recfile::TextFile& ChangeLog() {
  if (change_log == nullptr) BuildFileObjects();
  return *change_log;
}

void ResetRunCounters() {
  counters = {};
  BuildFileObjects();
}

}  // namespace kestran::driver
