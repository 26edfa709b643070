#include "driver/run_counters.h"

#include <new>

namespace kestran::driver {

std::int32_t RecordIndex = 0;
std::int32_t UserCount = 0;
std::int32_t ChangedCount = 0;
support::TimerStamp RunStart = 0;
support::TimerStamp RunStop = 0;
userfile::UserRecord RecordBuffer;
bool ChangeLogOpen = false;

namespace {

alignas(recfile::UserFile) unsigned char user_file_storage[sizeof(recfile::UserFile)];
alignas(recfile::TextFile) unsigned char change_log_storage[sizeof(recfile::TextFile)];
recfile::UserFile* user_file = nullptr;
recfile::TextFile* change_log = nullptr;

// A run that ended early leaves its objects as they were: they are not
// closed (their handles belong to the file layer of that run), but their
// C++ destructors, which touch no file, free what they hold in memory.
void BuildFileObjects() {
  if (user_file != nullptr) user_file->~UserFile();
  if (change_log != nullptr) change_log->~TextFile();
  user_file = new (user_file_storage) recfile::UserFile();
  change_log = new (change_log_storage) recfile::TextFile();
}

}  // namespace

recfile::UserFile& UsersFile() {
  if (user_file == nullptr) BuildFileObjects();
  return *user_file;
}

recfile::TextFile& ChangeLog() {
  if (change_log == nullptr) BuildFileObjects();
  return *change_log;
}

void ResetRunCounters() {
  RecordIndex = 0;
  UserCount = 0;
  ChangedCount = 0;
  RunStart = 0;
  RunStop = 0;
  RecordBuffer = userfile::UserRecord{};
  ChangeLogOpen = false;
  BuildFileObjects();
}

}  // namespace kestran::driver
