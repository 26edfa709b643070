#include "driver/scan_loop.h"

#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/number_text.h"
#include "driver/user_scan.h"

namespace kestran::driver {

std::string RecordWords(std::string_view what) {
  std::string words(what);
  words += " record ";
  words += DecimalText(RecordIndex + 1).view();
  return words;
}

namespace scan_detail {

bool MetTheShrunkEnd(userfile::UserFile& file, void (*before_end)(void*), void* steps) {
  if (ScanMetTheShrunkFilesEnd(file)) return true;
  NoteFileFailure(userfile::kUserFileName, RecordWords("cannot read"), file.IoStatus, file.IoReason);
  before_end(steps);
  CloseUserFile();
  ShowErrorScreen(kErrorReading);
}

// The records of the load that change nothing are passed over in one step:
// they are in memory already, so the scan reaches the next frame point and
// the next termination test within microseconds, and the bar, drawn from the
// index alone, shows the same. The file's last record is always read one by
// one, so its progress is drawn.
void PassOverUnchanged(userfile::UserFile& file) {
  std::int32_t most = file.RecordsAhead();
  if (const std::int32_t before_last = UserCount - 1 - RecordIndex; before_last < most) most = before_last;
  const std::int16_t old_level = OldLevel;
  std::int32_t k = 0;
  while (k < most && userfile::UserRecord::SecurityLevelOf(file.RecordAhead(k)) != old_level) ++k;
  file.PassOver(k);
  RecordIndex += k;
}

}  // namespace scan_detail

}  // namespace kestran::driver
