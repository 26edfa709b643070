#pragma once
// The run's counters and the objects the scan works on: the user file and
// the change log. They live for the whole run.
#include <cstdint>

#include "dosrt/failure_note.h"
#include "recfile/text_file.h"
#include "support/interval_timer.h"
#include "userfile/user_file.h"

namespace kestran::driver {

// 32-bit, so a file of any size is scanned to its last record.
extern std::int32_t RecordIndex;   // 0-based index of the record about to be read
extern std::int32_t UserCount;     // whole records in the user file
extern std::int32_t ChangedCount;  // users changed so far
extern support::TimerStamp RunStart;
extern support::TimerStamp RunStop;
// True once the scan has opened the user file and taken UserCount.
extern bool ScanUnderWay;

// Making the user file's changes durable failed: how and why (status 0
// while it has not). The change log's block and standard error tell it.
struct SyncFailure {
  std::int32_t status = 0;
  platform::FailureReason reason;
  bool logged = false;  // the block says so
  bool told = false;    // standard error says so
};
extern SyncFailure UserFileSync;

// The file objects the driver keeps for the whole run. The engine's Destroy
// releases their buffers; a new run in the same process builds them afresh.
userfile::UserFile& UsersFile();
recfile::TextFile& ChangeLog();
// True from a successful OpenChangeLog until the log is closed.
extern bool ChangeLogOpen;

// Counters to 0 and the file objects built afresh.
void ResetRunCounters();

}  // namespace kestran::driver
