#pragma once
// The one walk over the user file's records, the run's and the dry run's:
// every record in order, each user of OldLevel handed to what the walk is
// for, and the same ends (the file's end, a shrunk file's new end, a request
// to stop, a read that fails).
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/termination_stop.h"
#include "platform/termination.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace kestran::driver {

// "cannot read record 17": the record about to be read, counted from 1.
std::string RecordWords(std::string_view what);

// What a walk does beside reading. Steps has
//   void BetweenRecords();  the screen is whole: a frame may go
//   void BeforeRecord();    the record at RecordIndex is about to be read
//   bool Match(userfile::UserFile& file, const std::uint8_t* record);
//                           a user of OldLevel, handed out last; false ends the walk there
//   void BeforeEnd();       the run ends next (a request, a failed read)
// A request to stop ends the run between two records; a failed read ends it
// on the error screen.
template <class Steps>
void ScanRecords(userfile::UserFile& file, Steps& steps);

namespace scan_detail {

// A request to stop ends the run here, once the steps have let out what
// they owe.
template <class Steps>
void EndIfRequested(Steps& steps);
// The read found no record: true when that is the shrunk file's new end;
// otherwise the run ends.
bool MetTheShrunkEnd(userfile::UserFile& file, void (*before_end)(void*), void* steps);
// The records of the load that change nothing are passed over in one step:
// they are in memory already, so the scan reaches the next frame point and
// the next termination test within microseconds, and the bar, drawn from the
// index alone, shows the same. The file's last record is always read one by
// one, so its progress is drawn. A user file's records are all of one
// length, so the look goes from level to level as the least loop would.
inline void PassOverUnchanged(userfile::UserFile& file, std::int16_t old_level) {
  std::int32_t most = file.RecordsAhead();
  if (const std::int32_t before_last = UserCount - 1 - RecordIndex; before_last < most) most = before_last;
  if (most <= 0) return;
  constexpr std::size_t kStride = userfile::kUserRecordLength;
  const std::uint8_t* const first = file.RecordAhead(0);
  const std::uint8_t* const end = first + static_cast<std::size_t>(most) * kStride;
  const std::uint8_t* at = first;
  while (at != end && userfile::UserRecord::SecurityLevelOf(at) != old_level) at += kStride;
  const auto k = static_cast<std::int32_t>(static_cast<std::size_t>(at - first) / kStride);
  file.PassOver(k);
  RecordIndex += k;
}

}  // namespace scan_detail

template <class Steps>
void scan_detail::EndIfRequested(Steps& steps) {
  if (platform::PendingTermination() == 0) return;
  steps.BeforeEnd();
  EndIfTerminationRequested();
}

template <class Steps>
void ScanRecords(userfile::UserFile& file, Steps& steps) {
  const std::int16_t old_level = OldLevel;
  for (;;) {
    steps.BetweenRecords();
    if (platform::PendingTermination() != 0) scan_detail::EndIfRequested(steps);
    if (file.AtEnd() || RecordIndex >= UserCount) break;
    steps.BeforeRecord();
    // The record is looked at where it lies in the buffer.
    const std::uint8_t* record = file.NextInPlace();
    if (record == nullptr) {
      // A read whose retries a request cut short read nothing: the run ends
      // as the request.
      scan_detail::EndIfRequested(steps);
      if (scan_detail::MetTheShrunkEnd(file, [](void* s) { static_cast<Steps*>(s)->BeforeEnd(); }, &steps)) break;
    }
    if (userfile::UserRecord::SecurityLevelOf(record) == old_level && !steps.Match(file, record)) break;
    ++RecordIndex;
    scan_detail::PassOverUnchanged(file, old_level);
  }
}

}  // namespace kestran::driver
