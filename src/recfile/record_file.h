#pragma once
// A file of fixed-size records read forward through one large buffer, with
// parts of records rewritten in place.
//
// Other programs on the same file (a board under a DOS emulator) coordinate
// through byte-range locks. Before a buffer load is read the object locks
// exactly its bytes for writing and keeps that lock while the load is handed
// out, compared and written back; it lets go when the next load is locked or
// the file is closed. When another holder's lock is in the way the load is
// read under a shared lock instead, and each write-back then locks its own
// record for writing first. A conflict is code 5 for the retry loop; a
// transfer that fails leaves no lock held, so no wait ever holds one.
//
// No byte read before a wait is written after it: a write-back goes out only
// from a copy read under a lock held without a break since. After a wait
// the record is read again under its own lock, and the part is written only
// when it is still what was handed out. A write-back never changes the
// file's size: it goes only where the file, as it now stands, holds the
// record; a file that shrank ends at its new end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "dosrt/failure_note.h"
#include "dosrt/short_string.h"
#include "platform/file_system.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "recfile/file_object.h"

namespace kestran::recfile {

using dosrt::ShortString;

struct DataFileControl {
  int handle = -1;
  bool open = false;
  std::uint16_t record_size = 0;  // low 16 bits of RecordLength
  ShortString name;               // whole, as given
};

class RecordFile : public FileObject {
 public:
  RecordFile() : FileObject(0) {}

  void Create(std::int32_t record_length);
  void Open(const ShortString& name, bool create, std::uint8_t open_mode);
  std::int32_t RecordCount();
  // The file's size in bytes that RecordCount found; -1 before it ran.
  std::int64_t CountedSize() const { return counted_size_; }
  // The next record where it lies in the buffer, good until the next
  // transfer, or nullptr when IoStatus is not 0; straight from memory inside
  // the load, the longer way at its end (end-of-file test, refill) and for a
  // file that is not open. Only WriteCurrentPart changes it there.
  const std::uint8_t* NextInPlace() {
    if (DataFile.open && CurrentIndex < static_cast<std::int32_t>(LoadedCount)) return HandOut();
    return NextLoadInPlace();
  }
  // The records of the load not handed out yet, from the one the next
  // NextInPlace would hand out: a scan looking for some of them may pass
  // over the others in one step, as many NextInPlace calls would.
  std::int32_t RecordsAhead() const {
    if (!DataFile.open || CurrentIndex >= static_cast<std::int32_t>(LoadedCount)) return 0;
    return static_cast<std::int32_t>(LoadedCount) - CurrentIndex;
  }
  const std::uint8_t* RecordAhead(std::int32_t k) const {
    return Buffer + static_cast<std::size_t>(CurrentIndex + k) * RecordLength;
  }
  // Never beyond the load: a larger count passes over what the load holds.
  void PassOver(std::int32_t records) {
    if (const std::int32_t ahead = RecordsAhead(); records > ahead) records = ahead;
    if (records <= 0) return;
    CurrentIndex += records;
    IoStatus = 0;
  }
  // PassOver(records) and NextInPlace in one, for a scan that knows the
  // record after those lies in the load (records < RecordsAhead()): it is
  // RecordAhead(records), handed out with no test.
  void HandOutAhead(std::int32_t records) {
    CurrentIndex += records + 1;
    IoStatus = 0;
  }
  bool AtEnd() {
    if (DataFile.open && CurrentIndex != static_cast<std::int32_t>(LoadedCount)) return false;
    return AtEndOfLoad();
  }
  // What became of a write-back.
  enum class WriteBack : std::uint8_t {
    kWritten,    // the part is on disk, and in the buffer's copy
    kLeftAlone,  // read again after a wait, the record no longer held the part as it was handed out
    kGone,       // the file, shortened meanwhile, no longer holds the record (IoStatus StatusNoRecord)
    kFailed,     // IoStatus says why; the record on disk is as it was
    kHeld,       // held for the load's batch: WriteOutHeld tells what became of it
    kNotMade,    // of a batch: a termination request came before it went; nothing of it went
  };
  // Rewrites `count` bytes at `offset` of the current record with `value`,
  // which must not lie in the buffer: one write of those bytes alone at
  // their place in the file, so another program's writes to the record's
  // other bytes survive. After any wait the record is read again under its
  // own lock first, and the buffer's copy is then the record as it stands.
  // A write that fails part-way is read back: the new bytes whole count as
  // written, anything else gets the old bytes back. Under the load's own
  // exclusive lock, while write-backs are held, the write is held for the
  // load's batch (kHeld): the load's read showed the file holding the
  // record, and the look at its size after the batch finds a cut made since.
  // Otherwise, after the look at the file's size that the load's first
  // write-back makes, it goes out as a batch of one.
  WriteBack WriteCurrentPart(std::uint32_t offset, std::uint32_t count, const void* value) {
    if (HoldsTheWriteBack(offset, count)) [[likely]] {
      HoldCurrentPart(offset, count, value);
      return WriteBack::kHeld;
    }
    if (load_lock_ != platform::RangeLock::kExclusive || CurrentIndex == 0 || !DataFile.open ||
        offset + count > static_cast<std::uint32_t>(RecordLength)) [[unlikely]] {
      return WriteCurrentPartInGeneral(offset, count, value);
    }
    if (!load_size_checked_ && !SizeHoldsTheCurrentRecord()) [[unlikely]] return Gone();
    return WriteAsABatchOfOne(offset, count, value);
  }
  // WriteCurrentPart for a write-back that HoldsTheWriteBack says is held.
  // It goes straight into the load's batch, its bytes kept beside it.
  void HoldCurrentPart(std::uint32_t offset, std::uint32_t count, const void* value) {
    const std::size_t i = held_count_++;
    std::uint8_t* bytes = held_bytes_.data() + i * kMostHeldBytes;
    std::memcpy(bytes, value, count);
    // The part as the load read it, for a write that fails once the
    // buffer holds a later load.
    std::memcpy(held_old_.data() + i * kMostHeldBytes, CurrentRecord() + offset, count);
    // What must still be as handed out should its record be read again.
    held_guards_[i] = {guard_offset_, guard_count_};
    guard_count_ = 0;
    platform::BatchWrite& write = batch_[i];
    write.position = CurrentPlace() + offset;
    write.bytes = bytes;
    write.count = count;
  }
  // Whether WriteCurrentPart(offset, count, ...) of the current record now
  // would be held for the load's batch (and so go out with it, later).
  bool HoldsTheWriteBack(std::uint32_t offset, std::uint32_t count) const {
    return hold_write_backs_ && load_lock_ == platform::RangeLock::kExclusive && CurrentIndex != 0 &&
           DataFile.open && count <= kMostHeldBytes &&
           offset + count <= static_cast<std::uint32_t>(RecordLength);
  }
  // The file lies on a file server, where every call is a round trip.
  bool OnAFileServer();
  // From now on the write-backs under the load's own exclusive lock are
  // held, each kHeld, until WriteOutHeld hands them to the system as one
  // batch; the caller writes them out before anything else is done with
  // the file (another load, a wait, an end). Off at Open.
  void HoldWriteBacks(bool hold) {
    hold_write_backs_ = hold;
    // Room for a whole load's from the start, and no more.
    if (!hold) return;
    const auto most = static_cast<std::size_t>(Capacity) * kLoadsOfWriteBacksHeld;
    held_bytes_.resize(most * kMostHeldBytes);
    held_old_.resize(most * kMostHeldBytes);
    held_guards_.resize(most);
    batch_.resize(most);
    held_outcomes_.reserve(most);
  }
  // At the end of a load whose write-backs are held: they may wait for the
  // next load's, to go out with them in one batch (one journal block, one
  // batch for several loads), when the next load lies inside the lock held
  // now, so no lock is let go of and none taken before they go, and there
  // is room for its write-backs too. True when they wait; the caller then
  // reads on, and the next load's end decides again. Should the next
  // load's read fail or come short, the held write-backs go first, through
  // the writer WhenHeldMustGo named, while the lock is still held.
  bool HoldPastTheLoad();
  // Room for this many loads' write-backs at most, held together: a batch
  // may gather several loads' at a few matches a load, and a load's own at
  // any number, while what it holds stays small.
  static constexpr std::size_t kLoadsOfWriteBacksHeld = 2;
  // What writes out the held write-backs when a read cannot wait for the
  // caller (journal, WriteOutHeld, settle): without one, none is held past
  // its load. Off at Open.
  void WhenHeldMustGo(void (*writer)(void*), void* owner) {
    held_writer_ = writer;
    held_owner_ = owner;
  }
  // The write-backs held: none after this. Handed to the system as one
  // batch (still under the load's lock: no load is read while any is held),
  // then each result taken as a write-back's own would be, in the order
  // they were held: a failed or short one is read back and goes the general
  // way on from there (the retry loop, with the record read again after a
  // wait). What became of each, in that order, and whether it went after
  // its record was read again. IoStatus is the first failure's (kFailed)
  // and what the object keeps of it, else 0.
  struct HeldOutcome {
    WriteBack written = WriteBack::kFailed;
    bool read_again = false;
    // The record as it now stands, where a failure's course left it: the
    // buffer's copy, or for a record of an earlier load, a copy of its own
    // (good until the next WriteOutHeld; nothing but the part as read when
    // not even the record could be read); null for a record of an earlier
    // load that went whole.
    const std::uint8_t* record = nullptr;
    bool operator==(const HeldOutcome&) const = default;
  };
  std::span<const HeldOutcome> WriteOutHeld();
  // The last WriteOutHeld wrote every write-back whole, each kWritten and
  // none read again.
  bool HeldAllWritten() const { return held_all_written_; }
  // For the next write-back, alone or held: when its record is read again
  // after a wait, these bytes too must still be what was handed out, or the
  // record is left alone (a user to be known by a name as well as a level).
  void KeepUnchangedOnReadingAgain(std::uint32_t offset, std::uint32_t count) {
    guard_offset_ = offset;
    guard_count_ = count;
  }
  // How many write-backs so far went out after their record was read
  // again (after a wait): a caller that keeps what it handed out learns
  // that the record as written is the buffer's copy, read afresh.
  std::uint32_t WrittenAfterReadingAgain() const { return written_after_reading_again_; }
  // After the load's write-backs, before anything of them is told: a look
  // at the file's size, so that every change told is one the file holds. A
  // file another program cut short without a lock meanwhile lost the
  // load's records past the cut, and a write-back that came after the cut
  // made the file longer again, up to the write's end: what the
  // write-backs added past the cut is cut off again (standard error says
  // so), and the scan ends at the cut (RecordsInTheFile says where).
  void SettleTheLoad() {
    if (written_end_ >= 0) SettleAfterWriteBacks();
  }
  // In place of SettleTheLoad, when the file, as last seen, goes on past the
  // load, which was read whole: the next load's read makes the look. A read
  // that brings any byte shows the file reaching past this load, so none of
  // its write-backs can have made it longer; one that brings none, or a lock
  // or read that fails before a wait, looks at the size then, with this
  // load's bytes still in the buffer. False, with nothing done, when the
  // look cannot wait; SettleTheLoad is then the way. The caller takes the
  // settled load with SettleTheLoadPutOff before anything else is told of
  // its changes; until then the load counts as held whole.
  bool PutOffTheSettle();
  // The load whose settle was put off is settled (looking at the size now
  // when no read has made the look yet): RecordsInTheFile tells which of
  // its changes the file holds, and they are the caller's to take.
  void SettleTheLoadPutOff();
  // At an end that cannot look at the file again: the load put off stands
  // as last seen, and no look is made for it.
  void ForgetTheSettlePutOff() {
    put_off_ = false;
    put_off_settled_ = false;
  }
  // The whole records the file held at the last look at its size: a change
  // of a record before that one is in the file (a load put off reaches no
  // further than the size last looked at).
  std::int64_t RecordsInTheFile() const { return known_size_ < 0 ? 0 : known_size_ / DataFile.record_size; }
  // After a write-back that failed (kFailed): the part is neither the old
  // bytes nor the new on disk, for they could not be put back. The bytes
  // read back there, or none when not even they could be read. False when
  // the part on disk is the old one.
  bool PartLeftHalfWay() const { return part_left_half_way_; }
  // The last load failed at its lock, not at its read.
  bool LoadsLockFailed() const { return lock_failed_; }
  const std::vector<std::uint8_t>& PartLeftAs() const { return part_left_as_; }
  // The whole records the file held when a look at its size found it
  // shorter than RecordCount had: the scan ends there. -1 while it has not
  // shrunk.
  std::int32_t ShrunkTo() const { return shrunk_to_; }
  // The file as it stands, load after load, each read as the scan reads it
  // and under the same lock, for a copy: the bytes the load read (a part
  // record at the end of the file among them) and their place in the file.
  // False at the end of the file, or when the read fails (IoStatus).
  bool NextLoadWhole(const std::uint8_t*& bytes, std::uint32_t& count, std::int64_t& place);
  // Back before the first record, with no load and no lock held, as the
  // file was just after Open.
  void StartAgain();
  // The most bytes one lock of the scan holds ahead: a board that meets it
  // is refused for the time the scan takes to work through them.
  static constexpr std::int64_t kLockAheadBytes = 512 * 1024;
  // After this long of locks taken one after another, the next waits a gap
  // with nothing locked, long enough for a neighbour polling every
  // millisecond to try once: such a neighbour gets a whole-file lock within
  // about 50 ms, however long the file. The gap is left only when another
  // process may want the file (FileSystem::OthersMayWantTheFile).
  static constexpr std::uint64_t kLockingWithoutGapNs = 48'000'000;
  static constexpr std::uint64_t kGapNs = 1'100'000;
  // A read that takes this long is slow: the scan then locks no more than
  // the load it reads.
  static constexpr std::uint64_t kSlowReadNs = 20'000'000;
  // Makes the records written so far durable, on the disk itself; sets
  // IoStatus (103 when the file is not open).
  void MakeDurable();
  void Close();

  DataFileControl DataFile;

 protected:
  const std::uint8_t* NextLoadInPlace();
  bool AtEndOfLoad();
  const std::uint8_t* HandOut() {
    ++CurrentIndex;
    IoStatus = 0;
    return CurrentRecord();
  }
  // The buffer record handed out last, the one WriteCurrentPart rewrites
  // (while CurrentIndex is not 0), and its place in the file: the load was
  // read from load_start_ on, record after record.
  std::uint8_t* CurrentRecord() const {
    return Buffer + static_cast<std::size_t>(CurrentIndex - 1) * RecordLength;
  }
  std::int64_t CurrentPlace() const {
    return load_start_ + std::int64_t{CurrentIndex - 1} * DataFile.record_size;
  }
  // The record handed out last, counted from 1 in the file.
  std::int32_t CurrentIndexInFile() const {
    return static_cast<std::int32_t>(CurrentPlace() / DataFile.record_size) + 1;
  }
  void Refill();
  // The bytes of a load read from `position`: what the file holds of the
  // next Capacity records by the size last looked at.
  std::uint32_t LoadBytesFrom(std::int64_t position) const {
    const std::int64_t wanted = std::int64_t{static_cast<std::uint16_t>(Capacity)} * RecordLength;
    const std::int64_t left = known_size_ - position;
    return static_cast<std::uint32_t>(left > 0 && left < wanted ? left : wanted);
  }
  // The file's position in bytes has reached its size (checked steps). Short
  // of the size last looked at it has not: a file that shrank since ends the
  // next read early, and that read looks again. At that size the size is
  // looked at afresh, so a file that grew goes on.
  bool AtFileEnd();
  // A look at the file's size (checked), kept for the end-of-file tests and
  // the loads' locks, with what NoteSize makes of it.
  void LookAtSize();
  // One attempt of a refill: locks the load, reads it, sets LoadedCount.
  platform::FileResult ReadLoad();
  // The load's bytes locked before it is read. An exclusive lock taken for
  // an earlier load may cover it already; a new one covers as many whole
  // loads ahead as kLockAheadBytes holds, up to the file's end, so the scan
  // makes one lock call for several loads and lets go of them in one. Where
  // another's lock is in the way, the load alone is locked, exclusive or
  // shared, as far as the lock ahead reached.
  platform::FileResult LockTheLoad();
  // The gap between windows, when its time has come; `held`: a window was
  // held until now.
  void LeaveAGapWhenDue(bool held);
  bool LockHeldCoversTheLoad() const {
    const platform::RangeLock ahead = writable_ ? platform::RangeLock::kExclusive : platform::RangeLock::kShared;
    return load_lock_ == ahead && load_start_ >= lock_start_ &&
           load_start_ + load_bytes_ <= lock_start_ + lock_bytes_;
  }
  // WriteCurrentPart the general way: the checks, any kind of lock, and the
  // retry loop over PartAttempt.
  WriteBack WriteCurrentPartInGeneral(std::uint32_t offset, std::uint32_t count, const void* value);
  // The write-back under the load's lock, as a batch of one.
  WriteBack WriteAsABatchOfOne(std::uint32_t offset, std::uint32_t count, const void* value);
  // A write of a batch back, for the record `index` of the load: its bytes
  // into the buffer's copy, or its failure's course.
  WriteBack TakeBatchResult(std::int32_t index, std::uint32_t offset, std::uint32_t count, const void* value,
                            const platform::WriteResult& result) {
    if (result.outcome == platform::WriteOutcome::kWritten) [[likely]] {
      const std::int64_t place = load_start_ + std::int64_t{index} * DataFile.record_size + offset;
      std::memcpy(Buffer + static_cast<std::size_t>(index) * RecordLength + offset, value, count);
      NoteWrittenPart(place, offset, count, value);
      return WriteBack::kWritten;
    }
    return TakeBatchFailure(offset, count, value, result);
  }
  // The same for a write that did not go whole: kNotMade, or its failure's
  // course, run on the record's own place in the load. Apart, so that the
  // written ones carry none of its weight.
  WriteBack TakeBatchFailure(std::uint32_t offset, std::uint32_t count, const void* value,
                             const platform::WriteResult& result);
  // What follows when the first write under the load's lock failed
  // (`failure`, with the bytes that went): the general way on from that
  // attempt.
  WriteBack AfterFailedFirstWrite(std::uint32_t offset, std::uint32_t count, const void* value,
                                  platform::FileResult failure);
  // The write-back under way, for its attempts.
  void TakePart(std::uint32_t offset, std::uint32_t count, const void* value);
  // A write of the part that did not go through (`failure`, after the read
  // back): nothing of ours stays locked while the retry loop waits, so the
  // record is read again under its own lock after it; the failure.
  platform::FileResult PutFailed(platform::FileResult failure);
  // One attempt of the write-back of part_*: under the load's lock when it
  // is still held, otherwise under the record's own, read again. Its
  // outcome_ when it succeeds.
  platform::FileResult PartAttempt();
  // What the write-back came to, once its attempts are over.
  WriteBack Outcome();
  // The file no longer holds the current record.
  WriteBack Gone();
  platform::FileResult PartAttemptReadingAgain();
  // Writes the part at byte `place`, whole or not at all.
  platform::FileResult PutPart(std::int64_t place);
  platform::FileResult WholeOrNothing(std::int64_t place, platform::FileResult failure);
  // The old bytes of the part back at `place`, through the retry loop: true
  // once a read back shows them there. Otherwise what was read is kept.
  bool PutTheOldPartBack(std::int64_t place);
  // Looks at the file's size before the load's first write-back: false
  // when the current record is no longer in the file (nor any after it).
  bool SizeHoldsTheCurrentRecord();
  // A look at the file's size: a file shorter than RecordCount found it has
  // shrunk, and the load keeps only the records the file still holds whole;
  // when the current record is not among them, none (CurrentIndex 0).
  void NoteSize(std::int64_t size);
  // A read that ended at byte `end` of a file of `size` bytes that did not
  // shrink: a read error, with a reason in plain words.
  platform::FileResult ReadEndedEarly(std::int64_t end, std::int64_t size);
  // Lets go of the lock held for the load (and those ahead), if any.
  void ReleaseLoadLock();
  void NoteWrittenPart(std::int64_t place, std::uint32_t offset, std::uint32_t count, const void* value) {
    written_end_ = std::max(written_end_, place + count);
    written_offset_ = offset;
    written_count_ = count;
    std::memcpy(written_value_, value, std::min<std::uint32_t>(count, kMostHeldBytes));
  }
  void SettleAfterWriteBacks();
  // A load's place and what its write-backs wrote: the settle of the load
  // put off keeps its own while the next load is read.
  struct LoadShape {
    std::int64_t start = 0;
    std::uint32_t bytes = 0;
    std::uint32_t loaded = 0;
    std::uint16_t count = 0;
    std::int32_t current = 0;
    std::int64_t written_end = -1;
    std::uint32_t written_offset = 0;
    std::uint32_t written_count = 0;
  };
  LoadShape ShapeOfTheLoad() const;
  void TakeShape(const LoadShape& shape);
  // After the next load's read (`brought` its bytes), or before a wait.
  void SettleWhatWasPutOff(std::uint32_t brought);
  void LookForThePutOffLoad();
  // The file ends at `size`, the end of the load's last write-back: where
  // the cut before it lay, by what the file now holds of the load's
  // records (nothing but zeros, and the parts written back), or -1 when
  // that cannot be told. A load that reads as cut away from its first
  // record on was cut before it: the write-backs' growth filled the file
  // from the cut to them with zeros.
  std::int64_t WhereTheCutLay(std::int64_t size);
  // Back from the load's start over the records that hold nothing but
  // zeros: where the last one that holds anything ends. A read that fails
  // stops the walk where it stands.
  // Back from byte `end` over what reads as the write-backs' growth past a
  // cut: nothing but zeros, but for the part the write-backs wrote, which
  // holds zeros or their bytes. `end` may lie inside a record (the end of a
  // batch's last write): its bytes up to there must read so, or the cut
  // cannot be told (-1). Where the last record that holds anything else
  // ends; a read that fails stops the walk where it stands.
  std::int64_t WhereTheGrowthBegins(std::int64_t end);
  bool ReadsAsGrowth(const std::uint8_t* record, std::uint32_t length) const;
  bool ReadsAsCutAway(const std::uint8_t* now, std::int32_t index, std::uint32_t length) const;
  // Standard error says once that the file system refuses locks on the
  // file: a board beside the program may lose updates.
  void TellIfLocksRefused();
  std::uint8_t* Scratch();

 private:
  platform::RangeLock load_lock_ = platform::RangeLock::kNone;
  // A write-back held for the load's batch: its record in the load and its
  // bytes.
  // Every write of the batch went whole: the buffer's copies take them.
  void TakeTheWholeBatch();
  // A write of the batch (the `i`-th held) for a record of an earlier load,
  // which the buffer no longer holds: one that did not go whole runs its
  // course on a copy of the record read again, as if it were the load.
  WriteBack TakeEarlierLoadsResult(std::size_t i, const platform::BatchWrite& write);
  // The held write-backs go now, through the held writer: a read under
  // the lock held for them failed or came short.
  void LetTheHeldGo();
  // Where byte `position` of the file, inside the load, lies in the buffer.
  std::uint8_t* BufferPlaceOf(std::int64_t position) const {
    const auto within = static_cast<std::size_t>(position - load_start_);
    // The buffer's records are as long as the file's, but for a record
    // length past 16 bits, of which the file keeps the low ones.
    if (RecordLength == DataFile.record_size) [[likely]] return Buffer + within;
    return Buffer + within / DataFile.record_size * static_cast<std::size_t>(RecordLength) + within % DataFile.record_size;
  }
  // The write-backs held for the load's batch: the first held_count_ of
  // batch_ (its room kept from load to load), their bytes in held_bytes_,
  // kMostHeldBytes each.
  static constexpr std::uint32_t kMostHeldBytes = 8;
  bool hold_write_backs_ = false;
  bool hold_past_load_ = false;  // the held write-backs may outlive the load
  void (*held_writer_)(void*) = nullptr;
  void* held_owner_ = nullptr;
  std::vector<std::uint8_t> held_old_;  // the parts as read, beside held_bytes_
  // The bytes each held write-back's record must keep, should it be read
  // again (KeepUnchangedOnReadingAgain as it stood when it was held).
  struct HeldGuard {
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
  };
  std::vector<HeldGuard> held_guards_;
  // For the course of the i-th held write-back's result: its guard.
  void KeepTheHeldGuard(std::size_t i) {
    guard_offset_ = held_guards_[i].offset;
    guard_count_ = held_guards_[i].count;
  }
  std::vector<std::vector<std::uint8_t>> earlier_records_;  // copies for failures' courses
  bool held_all_written_ = false;
  // The load whose settle the next read makes: put_off_ while its look is to
  // come, then put_off_settled_ until the caller takes it.
  bool put_off_ = false;
  LoadShape put_off_shape_;
  bool put_off_settled_ = false;
  std::size_t held_count_ = 0;
  std::vector<std::uint8_t> held_bytes_;
  std::vector<platform::BatchWrite> batch_;
  std::vector<HeldOutcome> held_outcomes_;
  std::int64_t lock_start_ = 0;  // bytes of the lock held for the load, and perhaps loads ahead
  std::int64_t lock_bytes_ = 0;
  std::int64_t single_locks_until_ = 0;  // a lock ahead was refused: loads before this byte are locked alone
  std::uint64_t locking_since_ns_ = 0;    // the first of the locks held one after another since the last gap
  bool slow_reads_ = false;               // the last read took kSlowReadNs or more
  bool lock_failed_ = false;              // the last load's lock failed
  std::int64_t load_start_ = 0;   // bytes of the load
  std::uint32_t load_bytes_ = 0;
  bool load_size_checked_ = false;  // the size looked at since the load was read held it
  // The end of the load's last write-back, and the part it wrote; -1 when
  // the load has none that SettleTheLoad has not looked at.
  std::int64_t written_end_ = -1;
  std::uint32_t written_offset_ = 0;
  std::uint32_t written_count_ = 0;
  std::uint8_t written_value_[kMostHeldBytes] = {};
  std::uint32_t loaded_bytes_ = 0;  // what the load's read brought
  std::int64_t known_size_ = -1;  // the size last looked at (-1: none since Open)
  std::int64_t counted_size_ = -1;  // the size RecordCount found
  std::int32_t shrunk_to_ = -1;
  bool writable_ = false;         // open for writing
  bool locks_checked_ = false;    // a refusal of the load's lock would have shown
  bool locks_told_ = false;
  // The write-back under way, for its attempts.
  std::uint32_t part_offset_ = 0;
  std::uint32_t part_count_ = 0;
  const std::uint8_t* part_value_ = nullptr;
  WriteBack outcome_ = WriteBack::kFailed;
  std::uint32_t written_after_reading_again_ = 0;
  std::uint32_t guard_offset_ = 0;
  std::uint32_t guard_count_ = 0;
  bool part_left_half_way_ = false;
  std::vector<std::uint8_t> part_left_as_;
  std::vector<std::uint8_t> scratch_;  // one record read again, or a part read back
};

}  // namespace kestran::recfile
