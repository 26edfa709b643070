/*
 * Splits the file's counted size into whole records and a remainder, and words a notice only when
 * a remainder is left.
 */
#include "driver/bytes_over.h"

#include <cstdint>
#include <string>

#include "dosrt/failure_note.h"
#include "platform/services.h"

namespace kestran::driver {

void TellOfBytesOver(const userfile::UserFile& file) {
  const std::int64_t size = file.CountedSize();
  constexpr std::int64_t kLength = userfile::kUserRecordLength;
  // Sizes of zero or below end here, as do exact multiples: 945 leaves 0, but 1000 leaves 55 and
  // goes on.
  if (size <= 0 || size % kLength == 0) return;
  std::string words(userfile::kUserFileName);
  words += ": " + std::to_string(size) + " bytes are " + std::to_string(size / kLength) + " records of " +
           std::to_string(kLength) + " and " + std::to_string(size % kLength) +
           " bytes over; the bytes over are left alone";
  if (platform::Sys().display->ShowsTheScreen()) {
    dosrt::NoteTrouble(words);
  } else {
    dosrt::WriteNoticeLine(words);
  }
}

}  // namespace kestran::driver
