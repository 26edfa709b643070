#pragma once
// The run's counters, what it has shown, and the objects the scan works on:
// the user file and the change log. They live for the whole run.
#include <cstdint>

#include "platform/file_result.h"
#include "driver/run_time.h"
#include "recfile/text_file.h"
#include "support/interval_timer.h"
#include "userfile/user_file.h"

namespace kestran::driver {

// Making the user file's changes durable failed: how and why (status 0
// while it has not). The change log's block and standard error tell it.
struct SyncFailure {
  std::int32_t status = 0;
  platform::FileResult reason;
  bool logged = false;  // the block says so
  bool told = false;    // standard error says so
};

struct Counters {
  // 32-bit, so a file of any size is scanned to its last record.
  std::int32_t RecordIndex = 0;   // 0-based index of the record about to be read
  std::int32_t UserCount = 0;     // whole records in the user file
  std::int32_t ChangedCount = 0;  // users changed so far
  support::TimerStamp RunStart = 0;
  support::TimerStamp RunStop = 0;
  // True once the scan has opened the user file and taken UserCount.
  bool ScanUnderWay = false;
  SyncFailure UserFileSync;
  bool UserFileReplaced = false;
  bool OutputLost = false;  // standard output could not be written  // the name led to another file at the scan's end
  // True from a successful OpenChangeLog until the log is closed.
  bool ChangeLogOpen = false;
  // The run ended on the usage screen (a dry run still shows it, as text).
  bool UsageShown = false;
  // Made once by ShowRunTime, read again by the log summary.
  RunTimeParts RunTimeText;
};
extern Counters counters;

// The file objects the driver keeps for the whole run. The engine's Destroy
// releases their buffers; a new run in the same process builds them afresh.
userfile::UserFile& UsersFile();
recfile::TextFile& ChangeLog();
// Counters to 0 and the file objects built afresh.
void ResetRunCounters();

}  // namespace kestran::driver
