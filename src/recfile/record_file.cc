#include "recfile/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dosrt/runtime.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "recfile/engine_settings.h"
#include "recfile/record_copy.h"
#include "recfile/retry.h"
#include "screen/console.h"

namespace kestran::recfile {

namespace {

constexpr std::int32_t kLargestBuffer = 65534;

platform::FileSystem& Files() { return *platform::Sys().files; }

// Positioning steps are checked: a failure ends the program.
std::int64_t CheckedTell(int handle) {
  std::int64_t position = 0;
  dosrt::CheckIo(Files().Tell(handle, position));
  return position;
}

std::int64_t CheckedSize(int handle) {
  std::int64_t size = 0;
  dosrt::CheckIo(Files().Size(handle, size));
  return size;
}

void CheckedSeek(int handle, std::int64_t position) {
  dosrt::CheckIo(Files().Seek(handle, position));
}

}  // namespace

void RecordFile::Create(std::int32_t record_length) {
  if (engine.MaxBufferSize > kLargestBuffer) {
    screen::ConsoleWriteLine("KRF: Adjusting max buffer under 64k");
    engine.MaxBufferSize = kLargestBuffer;
  }
  MaxBytes = engine.MaxBufferSize;
  Source = engine.BufferSource;
  IoStatus = 0;
  RecordLength = record_length;
  Buffer = nullptr;
  if (RecordLength < 1) {
    screen::ConsoleWriteLine("Record length set to < 1");
    screen::ConsoleWriteLine("Aborting");
    dosrt::Halt(platform::exit_code::kDone);
  }
  TakeBufferIn("Debug");
}

void RecordFile::Open(const ShortString& name, bool create, std::uint8_t open_mode) {
  if (!AdmitToOpen()) return;
  DataFile.name = name;
  DataFile.record_size = static_cast<std::uint16_t>(RecordLength);
  DataFile.open = false;
  DataFile.handle = -1;
  counted_size_ = -1;
  known_size_ = -1;
  single_locks_until_ = 0;
  slow_reads_ = false;
  shrunk_to_ = -1;
  writable_ = create || (open_mode & 7) != 0;
  locks_checked_ = false;
  hold_write_backs_ = false;
  hold_past_load_ = false;
  held_writer_ = nullptr;
  held_owner_ = nullptr;
  held_count_ = 0;
  put_off_ = false;
  put_off_settled_ = false;
  WaitsAreFor(DataFile.name.view());
  TakeResult(RetryLoop(
      [&] {
        int handle = -1;
        platform::FileResult opened = create ? Files().Create(DataFile.name, handle)
                                             : Files().Open(DataFile.name, open_mode, handle);
        if (opened.ok()) {
          DataFile.handle = handle;
          DataFile.open = true;
        }
        return opened;
      },
      false));
  if (DataFile.open) TellIfLocksRefused();
}

void RecordFile::TellIfLocksRefused() {
  if (!writable_ || locks_told_) return;
  const std::string name(DataFile.name.view());
  if (const std::string_view refused = Files().LocksRefused(DataFile.handle); !refused.empty()) {
    locks_told_ = true;
    dosrt::NoteTrouble(name + ": the file system refuses record locks (" + std::string(refused) +
                          "); a board running beside KESTRAN may lose updates");
    return;
  }
  // Only the sharing lock: the record locks still keep a board's updates.
  // Told once the first load's lock has shown the record locks work.
  const std::string_view sharing = Files().SharingRefused(DataFile.handle);
  if (sharing.empty() || !locks_checked_) return;
  locks_told_ = true;
  dosrt::NoteTrouble(name + ": the file system refuses sharing locks (" + std::string(sharing) +
                        "); the record locks keep a board's updates, but another KESTRAN run is not kept off the file");
}

std::int32_t RecordFile::RecordCount() {
  if (!DataFile.open) dosrt::RunError(platform::dos::kFileNotOpen);
  counted_size_ = CheckedSize(DataFile.handle);
  known_size_ = counted_size_;
  return static_cast<std::int32_t>(counted_size_ / DataFile.record_size);
}

void RecordFile::NoteSize(std::int64_t size) {
  const std::int64_t records = size / DataFile.record_size;
  if (counted_size_ >= 0 && records < counted_size_ / DataFile.record_size &&
      (shrunk_to_ < 0 || records < shrunk_to_)) {
    shrunk_to_ = static_cast<std::int32_t>(records);
  }
  // The records of the load that the file no longer holds whole are gone:
  // none is handed out, and none written. When the current one is among
  // them, nothing of the load is left to hand out or write.
  const std::int64_t held = size > load_start_ ? (size - load_start_) / DataFile.record_size : 0;
  if (held >= LoadedCount) return;
  LoadedCount = static_cast<std::uint16_t>(held);
  if (CurrentIndex > LoadedCount) LoadedCount = 0;
  if (CurrentIndex > LoadedCount) CurrentIndex = 0;
}

void RecordFile::Refill() {
  // A read that stopped inside a record (a bad block part-way, or a file
  // that was growing) left the position off the record grid: the load
  // starts again at that record, so no record is ever handed out shifted and
  // a write-back's place is the one it was read from.
  std::int64_t position = CheckedTell(DataFile.handle);
  if (std::int64_t part = position % DataFile.record_size; part != 0) {
    position -= part;
    CheckedSeek(DataFile.handle, position);
  }
  // The load is what the file holds of the next Capacity records by the
  // size last looked at, so the lock covers every byte handed out and none
  // beyond the file's end.
  load_start_ = position;
  load_bytes_ = LoadBytesFrom(position);
  WaitsAreFor(DataFile.name.view(), static_cast<std::int32_t>(position / DataFile.record_size) + 1);
  // The retry loop borrows the attempt, so a transfer allocates nothing.
  TakeResult(RetryLoop([this] { return ReadLoad(); }, true));
  CurrentIndex = 0;
}

void RecordFile::ReleaseLoadLock() {
  if (load_lock_ == platform::RangeLock::kNone) return;
  Files().LockRange(DataFile.handle, lock_start_, static_cast<std::uint32_t>(lock_bytes_),
                    platform::RangeLock::kNone);
  load_lock_ = platform::RangeLock::kNone;
}

void RecordFile::LeaveAGapWhenDue(bool held) {
  platform::Clock& clock = *platform::Sys().clock;
  const std::uint64_t now = clock.MonotonicNanoseconds();
  // Nothing held until now (the first lock, or one after a failure and
  // perhaps a wait): the locks one after another start here.
  if (!held) locking_since_ns_ = now;
  if (now - locking_since_ns_ < kLockingWithoutGapNs) return;
  // With no one else about (no other process has the file open) there is
  // no one to give the gap to.
  if (Files().OthersMayWantTheFile(DataFile.handle)) clock.SleepUntil(now + kGapNs);
  locking_since_ns_ = clock.MonotonicNanoseconds();
}

platform::FileResult RecordFile::LockTheLoad() {
  using platform::RangeLock;
  if (LockHeldCoversTheLoad()) return {};
  const bool held = load_lock_ != RangeLock::kNone;
  // Nothing held past its load outlives the lock it was read under.
  LetTheHeldGo();
  ReleaseLoadLock();
  // Between windows, now and then, a gap with nothing of the file locked: a
  // neighbour that polls for a lock (as DOS programs do) gets its turn.
  LeaveAGapWhenDue(held);
  const int handle = DataFile.handle;
  // A file open only for reading is read under shared locks: a lock for
  // writing could never be had on it.
  const RangeLock best = writable_ ? RangeLock::kExclusive : RangeLock::kShared;
  // Whole loads ahead, never past the file's end as last seen; only the
  // load itself where the last read was slow, so a neighbour waits behind
  // the scan for no more than about one read.
  const std::int64_t whole =
      slow_reads_ ? load_bytes_ : std::max<std::int64_t>(1, kLockAheadBytes / load_bytes_) * load_bytes_;
  const std::int64_t ahead = std::min(whole, std::max<std::int64_t>(known_size_ - load_start_, load_bytes_));
  lock_start_ = load_start_;
  // Only another's lock (5) is a reason to lock less; any other failure is
  // the load's.
  if (ahead > load_bytes_ && load_start_ >= single_locks_until_) {
    platform::FileResult locked = Files().LockRange(handle, load_start_, static_cast<std::uint32_t>(ahead), best);
    if (locked.ok()) {
      lock_bytes_ = ahead;
      load_lock_ = best;
      return {};
    }
    if (locked != platform::dos::kAccessDenied) return locked;
    single_locks_until_ = load_start_ + ahead;
  }
  // Exclusive when no one else holds these bytes; shared when another's
  // lock allows reading (a reader of other records), then each write-back
  // locks its own record.
  lock_bytes_ = load_bytes_;
  RangeLock kind = best;
  if (platform::FileResult locked = Files().LockRange(handle, load_start_, load_bytes_, kind); !locked.ok()) {
    if (!writable_ || locked != platform::dos::kAccessDenied) return locked;
    kind = RangeLock::kShared;
    if (platform::FileResult shared = Files().LockRange(handle, load_start_, load_bytes_, kind); !shared.ok()) {
      return shared;
    }
  }
  load_lock_ = kind;
  return {};
}

platform::FileResult RecordFile::ReadLoad() {
  LoadedCount = 0;
  CurrentIndex = 0;
  loaded_bytes_ = 0;
  load_size_checked_ = false;
  written_end_ = -1;
  // None is ever left held past its load but those HoldPastTheLoad kept,
  // under a lock that covers this load too.
  if (!hold_past_load_) held_count_ = 0;
  if (load_bytes_ == 0) {
    LetTheHeldGo();
    hold_past_load_ = false;
    return {};
  }
  lock_failed_ = false;
  if (platform::FileResult locked = LockTheLoad(); !locked.ok()) {
    // No wait with a look put off.
    SettleWhatWasPutOff(0);
    lock_failed_ = true;
    return locked;
  }
  if (!locks_checked_) {
    locks_checked_ = true;
    TellIfLocksRefused();
  }
  platform::Clock& clock = *platform::Sys().clock;
  const std::uint64_t read_start = clock.MonotonicNanoseconds();
  platform::FileResult read = Files().Read(DataFile.handle, Buffer, load_bytes_);
  const std::uint32_t done = read.bytes();
  slow_reads_ = clock.MonotonicNanoseconds() - read_start >= kSlowReadNs;
  SettleWhatWasPutOff(done);
  // Held write-backs of the loads before go while their lock is held: none
  // waits, and none goes past an end the read found.
  if (!read.ok() || done < load_bytes_) [[unlikely]] LetTheHeldGo();
  hold_past_load_ = false;
  if (!read.ok()) {
    // What came before the failure is read again with the rest next time.
    CheckedSeek(DataFile.handle, load_start_);
    ReleaseLoadLock();
    return read;
  }
  loaded_bytes_ = done;
  if (done < load_bytes_) {
    // The file ends before the size the load was measured by: it shrank
    // since, or a read came short of a file that did not.
    const std::int64_t size = CheckedSize(DataFile.handle);
    if (size >= load_start_ + load_bytes_) {
      CheckedSeek(DataFile.handle, load_start_);
      ReleaseLoadLock();
      return ReadEndedEarly(load_start_ + done, size);
    }
    // A partial record is not counted, nor what the file no longer holds.
    LoadedCount = static_cast<std::uint16_t>(done / DataFile.record_size);
    known_size_ = size;
    NoteSize(size);
    load_size_checked_ = true;
    return {};
  }
  LoadedCount = static_cast<std::uint16_t>(done / DataFile.record_size);
  return {};
}

bool RecordFile::AtFileEnd() {
  const std::int64_t position = CheckedTell(DataFile.handle);
  if (known_size_ >= 0 && position < known_size_) return false;
  LookAtSize();
  return position >= known_size_;
}

void RecordFile::LookAtSize() {
  known_size_ = CheckedSize(DataFile.handle);
  NoteSize(known_size_);
}

const std::uint8_t* RecordFile::NextLoadInPlace() {
  if (!DataFile.open) dosrt::RunError(platform::dos::kFileNotOpen);
  if (CurrentIndex == static_cast<std::int32_t>(LoadedCount)) {
    if (AtFileEnd()) {
      IoStatus = StatusNoRecord;
      return nullptr;
    }
    Refill();
    if (IoStatus != 0) return nullptr;
    // Only a partial record was left: it is never handed out, and the file
    // now stands at its end.
    if (LoadedCount == 0) {
      IoStatus = StatusNoRecord;
      return nullptr;
    }
  }
  return HandOut();
}

bool RecordFile::AtEndOfLoad() {
  if (!DataFile.open) dosrt::RunError(platform::dos::kFileNotOpen);
  if (CurrentIndex != static_cast<std::int32_t>(LoadedCount)) return false;
  return AtFileEnd();
}

RecordFile::WriteBack RecordFile::WriteCurrentPartInGeneral(std::uint32_t offset, std::uint32_t count,
                                                            const void* value) {
  if (CurrentIndex == 0 || offset + count > static_cast<std::uint32_t>(RecordLength)) {
    IoStatus = StatusNoRecord;
    return WriteBack::kFailed;
  }
  // A record read before Close has no file to go back to.
  if (!DataFile.open) dosrt::RunError(platform::dos::kFileNotOpen);
  TakePart(offset, count, value);
  WaitsAreFor(DataFile.name.view(), CurrentIndexInFile());
  TakeResult(RetryLoop([this] { return PartAttempt(); }, true));
  guard_count_ = 0;
  return Outcome();
}

void RecordFile::TakePart(std::uint32_t offset, std::uint32_t count, const void* value) {
  part_offset_ = offset;
  part_count_ = count;
  part_value_ = static_cast<const std::uint8_t*>(value);
  outcome_ = WriteBack::kFailed;
  part_left_half_way_ = false;
}

RecordFile::WriteBack RecordFile::Gone() {
  IoStatus = StatusNoRecord;
  return WriteBack::kGone;
}

RecordFile::WriteBack RecordFile::Outcome() {
  if (IoStatus != 0) return WriteBack::kFailed;
  if (outcome_ == WriteBack::kGone) return Gone();
  return outcome_;
}

RecordFile::WriteBack RecordFile::WriteAsABatchOfOne(std::uint32_t offset, std::uint32_t count,
                                                     const void* value) {
  platform::BatchWrite write{CurrentPlace() + offset, value, count, {}};
  Files().WriteBatch(DataFile.handle, std::span<platform::BatchWrite>(&write, 1));
  const WriteBack outcome = TakeBatchResult(CurrentIndex - 1, offset, count, value, write.result);
  if (outcome == WriteBack::kWritten) IoStatus = 0;
  if (outcome != WriteBack::kNotMade) return outcome;
  // A termination request came first and nothing went: a write-back whose
  // retries the request cut short.
  TakeResult(platform::FileResult(platform::dos::kWriteFault, "the program was asked to stop before the write"));
  part_left_half_way_ = false;
  return WriteBack::kFailed;
}

RecordFile::WriteBack RecordFile::TakeBatchFailure(std::uint32_t offset, std::uint32_t count, const void* value,
                                                   const platform::WriteResult& result) {
  if (result.outcome == platform::WriteOutcome::kNotMade) return WriteBack::kNotMade;
  return AfterFailedFirstWrite(offset, count, value, result.AsFileResult());
}

void RecordFile::TakeTheWholeBatch() {
  const std::span<const platform::BatchWrite> written(batch_.data(), held_count_);
  if (RecordLength == DataFile.record_size) [[likely]] {
    // The buffer holds the load as the file does, from load_start_ on; a
    // write of an earlier load has no copy there any more.
    for (const platform::BatchWrite& write : written) {
      if (write.position < load_start_) [[unlikely]] continue;
      std::uint8_t* slot = Buffer + (write.position - load_start_);
      if (write.count == 2) [[likely]] {
        std::memcpy(slot, write.bytes, 2);
      } else {
        std::memcpy(slot, write.bytes, write.count);
      }
    }
  } else {
    for (const platform::BatchWrite& write : written) {
      if (write.position >= load_start_) std::memcpy(BufferPlaceOf(write.position), write.bytes, write.count);
    }
  }
  // The writes lie in the order of their records, so the last ends last.
  const platform::BatchWrite& last = written.back();
  NoteWrittenPart(last.position, static_cast<std::uint32_t>(last.position % DataFile.record_size), last.count,
                  last.bytes);
  held_outcomes_.assign(held_count_, HeldOutcome{WriteBack::kWritten, false});
  held_count_ = 0;
  IoStatus = 0;
}

std::span<const RecordFile::HeldOutcome> RecordFile::WriteOutHeld() {
  held_outcomes_.clear();
  held_all_written_ = false;
  if (held_count_ == 0) return {};
  // The batch makes each result afresh.
  const std::size_t count = held_count_;
  const std::span<platform::BatchWrite> batch(batch_.data(), count);
  if (Files().WriteBatch(DataFile.handle, batch) == count) [[likely]] {
    held_all_written_ = true;
    TakeTheWholeBatch();
    return held_outcomes_;
  }
  const std::int32_t resume = CurrentIndex;
  const std::uint16_t loaded = LoadedCount;
  int first_failure = 0;
  platform::FileResult first_reason;
  bool first_left_half_way = false;
  std::vector<std::uint8_t> first_left_as;
  earlier_records_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const platform::BatchWrite& write = batch[i];
    const std::uint32_t read_again = written_after_reading_again_;
    WriteBack outcome = WriteBack::kWritten;
    const std::uint8_t* record = nullptr;
    KeepTheHeldGuard(i);
    if (write.position < load_start_) [[unlikely]] {
      const std::size_t copies = earlier_records_.size();
      outcome = TakeEarlierLoadsResult(i, write);
      if (earlier_records_.size() != copies) record = earlier_records_.back().data();
    } else {
      const auto within = static_cast<std::size_t>(write.position - load_start_);
      const auto index = static_cast<std::int32_t>(within / DataFile.record_size);
      CurrentIndex = index + 1;
      outcome = TakeBatchResult(index, static_cast<std::uint32_t>(within % DataFile.record_size), write.count,
                                write.bytes, write.result);
      record = CurrentRecord();
    }
    held_outcomes_.push_back({outcome, written_after_reading_again_ != read_again, record});
    if (outcome == WriteBack::kFailed && first_failure == 0) {
      first_failure = IoStatus != 0 ? IoStatus : platform::dos::kWriteFault;
      first_reason = IoReason;
      first_left_half_way = part_left_half_way_;
      first_left_as = part_left_as_;
    }
  }
  held_count_ = 0;
  guard_count_ = 0;
  // Back where the scan stands; a file found shorter meanwhile may have
  // left none of the load to hand out.
  CurrentIndex = resume;
  if (LoadedCount != loaded && CurrentIndex > LoadedCount) LoadedCount = 0;
  if (CurrentIndex > LoadedCount) CurrentIndex = 0;
  IoStatus = first_failure;
  if (first_failure != 0) {
    IoReason = first_reason;
    part_left_half_way_ = first_left_half_way;
    part_left_as_ = std::move(first_left_as);
  }
  return held_outcomes_;
}

RecordFile::WriteBack RecordFile::TakeEarlierLoadsResult(std::size_t i, const platform::BatchWrite& write) {
  const std::int64_t length = DataFile.record_size;
  const std::int64_t start = write.position - write.position % length;
  const auto offset = static_cast<std::uint32_t>(write.position - start);
  if (write.result.outcome == platform::WriteOutcome::kWritten) {
    NoteWrittenPart(write.position, offset, write.count, write.bytes);
    return WriteBack::kWritten;
  }
  if (write.result.outcome == platform::WriteOutcome::kNotMade) return WriteBack::kNotMade;
  // The record read again under the lock held since its load was read (no
  // other holder can have written it), its part as that load read it.
  std::vector<std::uint8_t>& copy = earlier_records_.emplace_back(static_cast<std::size_t>(RecordLength));
  if (platform::FileResult read = Files().ReadAt(DataFile.handle, copy.data(), static_cast<std::uint32_t>(length), start);
      !read.ok() || read.bytes() != length) {
    // Neither the part nor the record around it can be told: the copy holds
    // nothing but the part as it was read.
    std::fill(copy.begin(), copy.end(), 0);
    std::memcpy(copy.data() + offset, held_old_.data() + i * kMostHeldBytes, write.count);
    TakeResult(write.result.AsFileResult());
    part_left_half_way_ = true;
    part_left_as_.clear();
    return WriteBack::kFailed;
  }
  std::memcpy(copy.data() + offset, held_old_.data() + i * kMostHeldBytes, write.count);
  // The record as the load, for the course a write of the load takes.
  // What its course writes counts for the load's batch.
  LoadShape load = ShapeOfTheLoad();
  std::uint8_t* const buffer = Buffer;
  Buffer = copy.data();
  TakeShape({start, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(length), 1, 1, load.written_end,
             load.written_offset, load.written_count});
  const WriteBack outcome = TakeBatchResult(0, offset, write.count, write.bytes, write.result);
  const LoadShape course = ShapeOfTheLoad();
  load.written_end = course.written_end;
  load.written_offset = course.written_offset;
  load.written_count = course.written_count;
  Buffer = buffer;
  TakeShape(load);
  // A look at the size on the way counts for the load too.
  NoteSize(known_size_);
  return outcome;
}

void RecordFile::LetTheHeldGo() {
  if (held_count_ == 0 || !hold_past_load_) return;
  hold_past_load_ = false;
  held_writer_(held_owner_);
}

bool RecordFile::HoldPastTheLoad() {
  if (!hold_write_backs_ || held_writer_ == nullptr || held_count_ == 0 || !DataFile.open ||
      load_lock_ != platform::RangeLock::kExclusive || put_off_ || put_off_settled_ || written_end_ >= 0) {
    return false;
  }
  // The load read whole and handed out to its end, the next one inside the
  // lock held, and room for all it may hold.
  if (loaded_bytes_ != load_bytes_ || CurrentIndex != static_cast<std::int32_t>(LoadedCount) ||
      held_count_ + static_cast<std::size_t>(static_cast<std::uint16_t>(Capacity)) > batch_.size()) {
    return false;
  }
  const std::int64_t next = load_start_ + load_bytes_;
  if (next >= known_size_ || next + LoadBytesFrom(next) > lock_start_ + lock_bytes_) return false;
  hold_past_load_ = true;
  return true;
}

RecordFile::WriteBack RecordFile::AfterFailedFirstWrite(std::uint32_t offset, std::uint32_t count,
                                                       const void* value, platform::FileResult failure) {
  // The general way's first attempt, made in line: its course goes on from
  // that attempt's result.
  TakePart(offset, count, value);
  WaitsAreFor(DataFile.name.view(), CurrentIndexInFile());
  platform::FileResult first = WholeOrNothing(CurrentPlace() + offset, std::move(failure));
  if (!first.ok()) first = PutFailed(std::move(first));
  TakeResult(RetryLoopAfter(std::move(first), [this] { return PartAttempt(); }, true));
  guard_count_ = 0;
  return Outcome();
}

platform::FileResult RecordFile::PutFailed(platform::FileResult failure) {
  ReleaseLoadLock();
  return failure;
}

bool RecordFile::OnAFileServer() { return DataFile.open && Files().OnAFileServer(DataFile.handle); }

bool RecordFile::SizeHoldsTheCurrentRecord() {
  if (!load_size_checked_) {
    LookAtSize();
    load_size_checked_ = true;
  }
  return CurrentIndex != 0;
}

platform::FileResult RecordFile::PartAttempt() {
  using platform::RangeLock;
  // A break in the load's lock since the read: the record is read again.
  if (load_lock_ == RangeLock::kNone) return PartAttemptReadingAgain();
  if (!SizeHoldsTheCurrentRecord()) {
    outcome_ = WriteBack::kGone;
    return {};
  }
  const std::int64_t at = CurrentPlace();
  const auto length = static_cast<std::uint32_t>(RecordLength);
  const bool shared = load_lock_ == RangeLock::kShared;
  // Under the load's shared lock the record's own lock for writing comes
  // first; had anyone written it meanwhile, that lock could not be had.
  if (shared) {
    if (platform::FileResult locked = Files().LockRange(DataFile.handle, at, length, RangeLock::kExclusive);
        !locked.ok()) {
      ReleaseLoadLock();  // the retry loop waits next: nothing of ours stays locked meanwhile
      return locked;
    }
  }
  if (platform::FileResult put = PutPart(at + part_offset_); !put.ok()) return PutFailed(std::move(put));
  // The record goes back under the load's shared lock.
  if (shared) Files().LockRange(DataFile.handle, at, length, RangeLock::kShared);
  return {};
}

platform::FileResult RecordFile::PartAttemptReadingAgain() {
  using platform::RangeLock;
  const std::int64_t at = CurrentPlace();
  const auto length = static_cast<std::uint32_t>(RecordLength);
  if (platform::FileResult locked = Files().LockRange(DataFile.handle, at, length, RangeLock::kExclusive);
      !locked.ok()) {
    return locked;
  }
  std::uint8_t* again = Scratch();
  platform::FileResult result = Files().ReadAt(DataFile.handle, again, length, at);
  const std::uint32_t done = result.bytes();
  if (!result.ok()) {
    // The read's failure is the attempt's.
  } else if (done < length) {
    // The file no longer holds the whole record: it shrank, so the record
    // is gone; or the read came short of a file that did not.
    LookAtSize();
    const std::int64_t size = known_size_;
    if (size < at + length) {
      outcome_ = WriteBack::kGone;
    } else {
      result = ReadEndedEarly(at + done, size);
    }
  } else {
    // The buffer holds the record as it now stands; the part goes out only
    // when it is still what was handed out.
    std::uint8_t* slot = CurrentRecord();
    const bool unchanged = std::memcmp(again + part_offset_, slot + part_offset_, part_count_) == 0 &&
                           std::memcmp(again + guard_offset_, slot + guard_offset_, guard_count_) == 0;
    CopyRecord(slot, again, length);
    if (unchanged) {
      result = PutPart(at + part_offset_);
      if (result.ok()) ++written_after_reading_again_;
    } else {
      outcome_ = WriteBack::kLeftAlone;
    }
  }
  Files().LockRange(DataFile.handle, at, length, RangeLock::kNone);
  return result;
}

platform::FileResult RecordFile::ReadEndedEarly(std::int64_t end, std::int64_t size) {
  char words[96];
  std::snprintf(words, sizeof words, "the read ended at byte %lld, before the file's end at byte %lld",
                static_cast<long long>(end), static_cast<long long>(size));
  return platform::FileResult(platform::dos::kReadFault, words);
}

platform::FileResult RecordFile::PutPart(std::int64_t place) {
  platform::FileResult written = Files().WriteAt(DataFile.handle, part_value_, part_count_, place);
  if (!written.ok()) return WholeOrNothing(place, std::move(written));
  std::memcpy(CurrentRecord() + part_offset_, part_value_, part_count_);
  NoteWrittenPart(place, part_offset_, part_count_, part_value_);
  outcome_ = WriteBack::kWritten;
  return {};
}

RecordFile::LoadShape RecordFile::ShapeOfTheLoad() const {
  return {load_start_, load_bytes_, loaded_bytes_, LoadedCount, CurrentIndex, written_end_, written_offset_, written_count_};
}

void RecordFile::TakeShape(const LoadShape& shape) {
  load_start_ = shape.start;
  load_bytes_ = shape.bytes;
  loaded_bytes_ = shape.loaded;
  LoadedCount = shape.count;
  CurrentIndex = shape.current;
  written_end_ = shape.written_end;
  written_offset_ = shape.written_offset;
  written_count_ = shape.written_count;
}

bool RecordFile::PutOffTheSettle() {
  if (written_end_ < 0 || put_off_ || put_off_settled_ || !DataFile.open) return false;
  // Read whole, with more of the file after it as last seen.
  if (loaded_bytes_ != load_bytes_ || load_start_ + load_bytes_ >= known_size_) return false;
  put_off_shape_ = ShapeOfTheLoad();
  put_off_ = true;
  written_end_ = -1;
  return true;
}

void RecordFile::LookForThePutOffLoad() {
  const LoadShape now = ShapeOfTheLoad();
  TakeShape(put_off_shape_);
  SettleAfterWriteBacks();
  put_off_settled_ = true;
  put_off_ = false;
  // The load under way keeps what the look found of the file's end.
  const std::uint16_t count = LoadedCount;
  const std::int32_t current = CurrentIndex;
  TakeShape(now);
  if (now.start == put_off_shape_.start) {
    LoadedCount = count;
    CurrentIndex = current;
  } else {
    NoteSize(known_size_);
  }
}

void RecordFile::SettleWhatWasPutOff(std::uint32_t brought) {
  if (!put_off_) return;
  if (brought == 0) {
    // The buffer still holds the load put off.
    LookForThePutOffLoad();
    return;
  }
  put_off_ = false;
  put_off_settled_ = true;
}

void RecordFile::SettleTheLoadPutOff() {
  if (put_off_) LookForThePutOffLoad();
  put_off_settled_ = false;
}

void RecordFile::SettleAfterWriteBacks() {
  const std::int64_t written_end = written_end_;
  written_end_ = -1;
  std::int64_t size = CheckedSize(DataFile.handle);
  // Records end on the grid; a write-back of part of one never does. A
  // file that ends exactly where the last write-back ended was cut below
  // it and made longer by it.
  if (size == written_end && size % DataFile.record_size != 0) {
    if (const std::int64_t cut = WhereTheCutLay(size); cut >= 0 && CheckedSize(DataFile.handle) == size) {
      const std::int64_t position = CheckedTell(DataFile.handle);
      CheckedSeek(DataFile.handle, cut);
      const platform::FileResult cut_off = Files().Truncate(DataFile.handle);
      CheckedSeek(DataFile.handle, position);
      std::string words = std::string(DataFile.name.view()) + ": another program cut the file short during a write-back; ";
      if (cut_off.ok()) {
        words += "the " + std::to_string(size - cut) + " bytes the write-backs then added past its end were cut off again";
        size = cut;
      } else {
        words += "the " + std::to_string(size - cut) + " bytes the write-backs then added past its end could not be cut off (" +
                 std::string(cut_off.reason()) + ")";
      }
      dosrt::NoteTrouble(words);
    }
  }
  known_size_ = size;
  NoteSize(size);
}

std::int64_t RecordFile::WhereTheCutLay(std::int64_t size) {
  const auto length = static_cast<std::uint32_t>(RecordLength);
  // The batch's last write went to a load before this one.
  if (size <= load_start_) return WhereTheGrowthBegins(size);
  if (size - load_start_ > load_bytes_) return -1;
  std::vector<std::uint8_t> now(static_cast<std::size_t>(size - load_start_));
  if (platform::FileResult read =
          Files().ReadAt(DataFile.handle, now.data(), static_cast<std::uint32_t>(now.size()), load_start_);
      !read.ok() || read.bytes() != now.size()) {
    return -1;
  }
  // Back from the record the last write-back went to, over the records
  // that read as cut away; the cut lies after the last one that does not.
  auto index = static_cast<std::int32_t>((size - 1 - load_start_) / length);
  const std::uint32_t last_part = static_cast<std::uint32_t>(size - load_start_) - static_cast<std::uint32_t>(index) * length;
  if (!ReadsAsCutAway(now.data() + static_cast<std::size_t>(index) * length, index, last_part)) return -1;
  while (index > 0 && ReadsAsCutAway(now.data() + static_cast<std::size_t>(index - 1) * length, index - 1, length)) {
    --index;
  }
  if (index == 0 && load_start_ > 0) return WhereTheGrowthBegins(load_start_);
  return load_start_ + std::int64_t{index} * length;
}

std::int64_t RecordFile::WhereTheGrowthBegins(std::int64_t end) {
  const std::int64_t length = DataFile.record_size;
  const std::int64_t chunk = std::int64_t{static_cast<std::uint16_t>(Capacity)} * length;
  std::vector<std::uint8_t> before(static_cast<std::size_t>(chunk));
  std::int64_t upto = end;  // the bytes from here to `end` read as growth
  while (upto > 0) {
    // The record that holds the byte before `upto`, and those before it.
    const std::int64_t top = (upto - 1) / length * length;
    const std::int64_t from = std::max<std::int64_t>(0, top + length - chunk);
    const auto count = static_cast<std::uint32_t>(upto - from);
    if (platform::FileResult read = Files().ReadAt(DataFile.handle, before.data(), count, from);
        !read.ok() || read.bytes() != count) {
      return upto == end && end % length != 0 ? -1 : upto;
    }
    for (std::int64_t at = top; at >= from; at -= length) {
      const auto part = static_cast<std::uint32_t>(std::min(at + length, upto) - at);
      if (ReadsAsGrowth(before.data() + (at - from), part)) continue;
      // A record cut through by `end` that holds anything else: no cut
      // shows there.
      if (at + part == end && end % length != 0) return -1;
      return at + part;
    }
    upto = from;
  }
  return 0;
}

bool RecordFile::ReadsAsGrowth(const std::uint8_t* record, std::uint32_t length) const {
  const std::uint32_t part_end = written_offset_ + written_count_;
  for (std::uint32_t k = 0; k < length; ++k) {
    if (record[k] == 0) continue;
    if (k < written_offset_ || k >= part_end || record[k] != written_value_[k - written_offset_]) return false;
  }
  return true;
}

// The first `length` bytes of record `index` of the load, as the file now
// holds them, are zeros but for the part the write-backs wrote, which is
// zeros or what was written; and the load read the record as something
// else than zeros, so it was there to be cut.
bool RecordFile::ReadsAsCutAway(const std::uint8_t* now, std::int32_t index, std::uint32_t length) const {
  const std::uint8_t* copy = Buffer + static_cast<std::size_t>(index) * RecordLength;
  const std::uint32_t part_end = written_offset_ + written_count_;
  bool held_something = false;
  for (std::uint32_t k = 0; k < length; ++k) {
    const bool in_part = k >= written_offset_ && k < part_end;
    if (now[k] != 0 && !(in_part && now[k] == copy[k])) return false;
  }
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(RecordLength) && !held_something; ++k) {
    held_something = copy[k] != 0;
  }
  return held_something;
}

// A write of the part that failed, after the bytes its result says went.
// When none went and waiting may help, the retry loop tries again.
// Otherwise the part is read back: all of the new bytes count as written;
// anything between the old and the new gets the old bytes back, once. What
// is left on disk unknown, or half new, is no retryable failure.
platform::FileResult RecordFile::WholeOrNothing(std::int64_t place, platform::FileResult failure) {
  std::uint8_t* slot_part = CurrentRecord() + part_offset_;
  if (failure.bytes() == 0 && IsRetryable(static_cast<std::int16_t>(failure.code()))) return failure;
  std::uint8_t* back = Scratch();
  const platform::FileResult read = Files().ReadAt(DataFile.handle, back, part_count_, place);
  const bool read_back = read.ok() && read.bytes() == part_count_;
  if (read_back && std::memcmp(back, part_value_, part_count_) == 0) {
    std::memcpy(slot_part, part_value_, part_count_);
    NoteWrittenPart(place, part_offset_, part_count_, part_value_);
    outcome_ = WriteBack::kWritten;
    IoStatus = 0;
    IoReason = {};
    return {};
  }
  const bool old_on_disk = read_back && (std::memcmp(back, slot_part, part_count_) == 0 || PutTheOldPartBack(place));
  if (!old_on_disk) {
    part_left_half_way_ = true;
    if (!read_back) part_left_as_.clear();
    if (IsRetryable(static_cast<std::int16_t>(failure.code()))) {
      return std::move(failure).WithCode(platform::dos::kWriteFault);
    }
  }
  return failure;
}

bool RecordFile::PutTheOldPartBack(std::int64_t place) {
  const std::uint8_t* old = CurrentRecord() + part_offset_;
  part_left_as_.assign(Scratch(), Scratch() + part_count_);
  // Any failure may clear while the program waits: each is retried as the
  // retry loop retries, until its time-out or a termination request.
  const platform::FileResult put_back = RetryLoop(
      [&] {
        std::uint8_t* back = Scratch();
        const bool put = Files().WriteAt(DataFile.handle, old, part_count_, place).ok();
        if (platform::FileResult read = Files().ReadAt(DataFile.handle, back, part_count_, place);
            read.ok() && read.bytes() == part_count_) {
          part_left_as_.assign(back, back + part_count_);
          if (put && std::memcmp(back, old, part_count_) == 0) return platform::FileResult();
        }
        return platform::FileResult(platform::dos::kGeneralFailure);
      },
      false);
  return put_back.ok();
}

std::uint8_t* RecordFile::Scratch() {
  if (scratch_.size() < static_cast<std::size_t>(RecordLength)) scratch_.resize(static_cast<std::size_t>(RecordLength));
  return scratch_.data();
}

bool RecordFile::NextLoadWhole(const std::uint8_t*& bytes, std::uint32_t& count, std::int64_t& place) {
  if (!DataFile.open) dosrt::RunError(platform::dos::kFileNotOpen);
  IoStatus = 0;
  if (AtFileEnd()) return false;
  Refill();
  if (IoStatus != 0 || loaded_bytes_ == 0) return false;
  // Nothing of it is handed out as records.
  CurrentIndex = LoadedCount;
  bytes = Buffer;
  count = loaded_bytes_;
  place = load_start_;
  return true;
}

void RecordFile::StartAgain() {
  if (!DataFile.open) dosrt::RunError(platform::dos::kFileNotOpen);
  LetTheHeldGo();
  ReleaseLoadLock();
  CheckedSeek(DataFile.handle, 0);
  LoadedCount = 0;
  CurrentIndex = 0;
  loaded_bytes_ = 0;
  load_size_checked_ = false;
  single_locks_until_ = 0;
  IoStatus = 0;
}

void RecordFile::MakeDurable() {
  // A look put off is made first: what the write-backs added past a cut is
  // cut off before anything is made durable.
  if (put_off_) LookForThePutOffLoad();
  TakeResult(DataFile.open ? Files().Sync(DataFile.handle) : platform::FileResult(platform::dos::kFileNotOpen));
}

void RecordFile::Close() {
  if (!DataFile.open) {
    IoStatus = platform::dos::kFileNotOpen;
    return;
  }
  // The handle's locks go with it; a write-back still held is not made.
  held_count_ = 0;
  if (put_off_) LookForThePutOffLoad();
  put_off_settled_ = false;
  IoStatus = Files().Close(DataFile.handle).code();
  load_lock_ = platform::RangeLock::kNone;
  load_size_checked_ = false;
  DataFile.open = false;
  DataFile.handle = -1;
}

}  // namespace kestran::recfile
