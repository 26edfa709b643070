/*
 * Works out how many records the open user file holds and, past the limit, notes the cause, closes
 * the file and ends the run on the read error screen.
 */
#include "driver/count_limit.h"

#include <string>

#include "dosrt/failure_note.h"
#include "driver/early_exits.h"
#include "driver/user_scan.h"

namespace kestran::driver {

void RefuseMoreUsersThanCounted(userfile::UserFile& file) {
  file.RecordCount();
  const std::int64_t records = file.CountedSize() / userfile::kUserRecordLength;
  // A file of exactly 2147483647 records goes on.
  if (records <= kMostUsersCounted) return;
  dosrt::NoteEndCause(std::string(userfile::kUserFileName) + ": " + std::to_string(records) +
                         " records are more than the " + std::to_string(kMostUsersCounted) +
                         " users a run can count; nothing was changed");
  CloseUserFile();
  ShowErrorScreen(kErrorReading);
}

}  // namespace kestran::driver
