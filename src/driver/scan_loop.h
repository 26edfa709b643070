#pragma once
// The one walk over the user file's records, the run's and the dry run's:
// every record in order, each user of OldLevel handed to what the walk is
// for, and the same ends (the file's end, a shrunk file's new end, a request
// to stop, a read that fails).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosrt/termination.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/termination_stop.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace kestran::driver {

// "cannot read record 17": the record about to be read, counted from 1.
std::string RecordWords(std::string_view what);

// What a walk does beside reading. Steps has
//   void BetweenRecords();  the screen is whole: a frame may go
//   void BetweenMatches();  the same between two users of one load
//   void BeforeRecord();    the record at RecordIndex is about to be handed out
//   bool Match(userfile::UserFile& file, const std::uint8_t* record);
//                           a user of OldLevel, handed out last; false ends the walk there
//   void AfterLoad(userfile::UserFile& file);
//                           the walk is through the load's matches, or ended in it
//   void BeforeEnd();       the run ends next (a request, a failed read)
// A request to stop ends the run between two records; a failed read ends it
// on the error screen.
template <class Steps>
void ScanRecords(userfile::UserFile& file, Steps& steps);

namespace scan_detail {

// A request to stop ends the run here, once the steps have let out what
// they owe.
template <class Steps>
void EndIfRequested(Steps& steps) {
  if (dosrt::PendingTermination() == 0) return;
  steps.BeforeEnd();
  EndIfTerminationRequested();
}

// The read found no record: true when that is the shrunk file's new end;
// otherwise the run ends.
bool MetTheShrunkEnd(userfile::UserFile& file, void (*before_end)(void*), void* steps);

// The number of records a user record's offset in bytes spans, by one
// multiplication: the record length is odd, so it has an inverse modulo
// 2^64, and the offset is a whole number of records.
inline std::int32_t RecordsIn(std::size_t bytes) {
  constexpr std::uint64_t kLength = userfile::kUserRecordLength;
  static_assert(kLength % 2 == 1);
  constexpr std::uint64_t kInverse = [] {
    std::uint64_t x = kLength;  // right to 3 bits; each step doubles that
    for (int i = 0; i < 5; ++i) x *= 2 - kLength * x;
    return x;
  }();
  static_assert(kLength * kInverse == 1);
  return static_cast<std::int32_t>(bytes * kInverse);
}

// The first of the records from `at` to `end` (a whole number of them)
// whose level is `level`, or `end`. Four records a turn: the least loop's
// work per record, and a quarter of its turns.
inline const std::uint8_t* FirstOfLevel(const std::uint8_t* at, const std::uint8_t* end, std::int16_t level) {
  constexpr std::size_t kStride = userfile::kUserRecordLength;
  using userfile::UserRecord;
  // Unsigned, so the division is a shift: the count is never negative.
  const auto fours = static_cast<std::uint32_t>(RecordsIn(static_cast<std::size_t>(end - at))) / 4;
  const std::uint8_t* const fours_end = at + static_cast<std::size_t>(fours) * 4 * kStride;
  for (; at != fours_end; at += 4 * kStride) {
    if (UserRecord::SecurityLevelOf(at) == level) return at;
    if (UserRecord::SecurityLevelOf(at + kStride) == level) return at + kStride;
    if (UserRecord::SecurityLevelOf(at + 2 * kStride) == level) return at + 2 * kStride;
    if (UserRecord::SecurityLevelOf(at + 3 * kStride) == level) return at + 3 * kStride;
  }
  while (at != end && UserRecord::SecurityLevelOf(at) != level) at += kStride;
  return at;
}

// Where the look over the load's records ahead of the one handed out last
// ends (that of index `next` on): at the load's end, and before the file's
// last record, which is always handed out the longer way, so its progress
// is drawn.
inline const std::uint8_t* LookEnd(const userfile::UserFile& file, std::int32_t next) {
  std::int32_t most = file.RecordsAhead();
  if (const std::int32_t before_last = counters.UserCount - 1 - next; before_last < most) most = before_last;
  if (most < 0) most = 0;
  return file.RecordAhead(0) + static_cast<std::size_t>(most) * userfile::kUserRecordLength;
}

// From the record just handed out, the users of old_level among it and the
// records after it in the load, the load's records that change nothing
// passed over in one step: they are in memory already, so the walk reaches
// the next frame point and the next termination test within microseconds,
// and the bar, drawn from the index alone, shows the same. False when a
// match ended the walk.
template <class Steps>
bool WalkTheLoad(userfile::UserFile& file, const std::uint8_t* record, std::int16_t old_level, Steps& steps) {
  constexpr std::size_t kStride = userfile::kUserRecordLength;
  std::uint16_t loaded = file.LoadedCount;
  const std::uint8_t* end = LookEnd(file, counters.RecordIndex + 1);
  for (;;) {
    if (userfile::UserRecord::SecurityLevelOf(record) == old_level && !steps.Match(file, record)) return false;
    ++counters.RecordIndex;
    // A match may have left the load shorter (the file shrank).
    if (file.LoadedCount != loaded) [[unlikely]] {
      loaded = file.LoadedCount;
      end = LookEnd(file, counters.RecordIndex);
    }
    const std::uint8_t* const first = record + kStride;
    if (first >= end) return true;
    const std::uint8_t* const at = FirstOfLevel(first, end, old_level);
    const std::int32_t unchanged = RecordsIn(static_cast<std::size_t>(at - first));
    if (at == end) {
      file.PassOver(unchanged);
      counters.RecordIndex += unchanged;
      return true;
    }
    counters.RecordIndex += unchanged;
    steps.BetweenMatches();
    EndIfRequested(steps);
    steps.BeforeRecord();
    // `at` lies before the look's end, inside the load.
    file.HandOutAhead(unchanged);
    record = at;
  }
}

}  // namespace scan_detail

template <class Steps>
void ScanRecords(userfile::UserFile& file, Steps& steps) {
  const std::int16_t old_level = settings.OldLevel;
  for (;;) {
    steps.BetweenRecords();
    scan_detail::EndIfRequested(steps);
    if (file.AtEnd() || counters.RecordIndex >= counters.UserCount) break;
    steps.BeforeRecord();
    // The record is looked at where it lies in the buffer.
    const std::uint8_t* record = file.NextInPlace();
    if (record == nullptr) {
      // A read whose retries a request cut short read nothing: the run ends
      // as the request.
      scan_detail::EndIfRequested(steps);
      if (scan_detail::MetTheShrunkEnd(file, [](void* s) { static_cast<Steps*>(s)->BeforeEnd(); }, &steps)) break;
    }
    const bool on = scan_detail::WalkTheLoad(file, record, old_level, steps);
    steps.AfterLoad(file);
    if (!on) break;
  }
}

}  // namespace kestran::driver
