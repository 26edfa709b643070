/*
 * Decides, when a read gives no record, whether only the walk ends or the whole run does, and
 * words the failure.
 */
#include "driver/scan_loop.h"

#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/number_text.h"
#include "driver/user_scan.h"

namespace kestran::driver {

std::string RecordWords(std::string_view what) {
  std::string words(what);
  words += " record ";
  words += DecimalText(counters.RecordIndex + 1).view();
  return words;
}

namespace scan_detail {

bool MetTheShrunkEnd(userfile::UserFile& file, void (*before_end)(void*), void* steps) {
  if (ScanMetTheShrunkFilesEnd(file)) return true;
  // Must come first, since the next call ends the run with whatever the steps still owe.
  before_end(steps);
  EndTheScanOnAFailure(file, RecordWords(file.LoadsLockFailed() ? "cannot lock" : "cannot read"), kErrorReading);
}

}  // namespace scan_detail

}  // namespace kestran::driver
