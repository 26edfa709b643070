#pragma once
// A file of fixed-size records read forward through one large buffer and
// rewritten record by record in place.
//
// Other programs on the same file (a board under a DOS emulator) coordinate
// through byte-range locks. Before a buffer load is read the object locks
// exactly its bytes for writing and keeps that lock while the load is handed
// out, compared and written back; it lets go when the next load is locked or
// the file is closed. When another holder's lock is in the way the load is
// read under a shared lock instead, and each write-back then locks its own
// record for writing first. A conflict is code 5 for the retry loop; a
// transfer that fails leaves no lock held, so no wait ever holds one.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "platform/short_string.h"
#include "recfile/record_copy.h"

namespace kestran::recfile {

using platform::ShortString;

struct DataFileControl {
  int handle = -1;
  bool open = false;
  std::uint16_t record_size = 0;  // low 16 bits of RecordLength
  ShortString name;               // whole, as given
};

class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Slot 0: releases the buffer; sets IoStatus.
  virtual void Destroy();

  void Create(std::int32_t record_length);
  void Open(const ShortString& name, bool create, std::uint8_t open_mode);
  std::int32_t RecordCount();
  // The next record of the load comes straight from memory; the end of the
  // load (end-of-file test, refill) and a file that is not open take the
  // longer way.
  void ReadNext(void* record) {
    const std::uint8_t* from = NextInPlace();
    if (from == nullptr) return;
    // The board's user record gets a copy of known length, which the
    // compiler makes plain vector moves.
    if (RecordLength == kBoardRecordLength) {
      CopyRecord(record, from, kBoardRecordLength);
    } else {
      CopyRecord(record, from, static_cast<std::size_t>(RecordLength));
    }
  }
  // The same step without the copy: the record where it lies in the buffer,
  // good until the next transfer, or nullptr when IoStatus is not 0. The
  // caller may change it there and hand the same bytes to WriteCurrent,
  // which then has nothing to copy.
  std::uint8_t* NextInPlace() {
    if (DataFile.open && CurrentIndex < static_cast<std::int32_t>(LoadedCount)) return HandOut();
    return NextLoadInPlace();
  }
  // The records of the load not handed out yet, from the one the next
  // ReadNext would hand out: a scan looking for some of them may pass over
  // the others in one step, as many ReadNext calls would.
  std::int32_t RecordsAhead() const {
    if (!DataFile.open || CurrentIndex >= static_cast<std::int32_t>(LoadedCount)) return 0;
    return static_cast<std::int32_t>(LoadedCount) - CurrentIndex;
  }
  const std::uint8_t* RecordAhead(std::int32_t k) const {
    return Buffer + static_cast<std::size_t>(CurrentIndex + k) * RecordLength;
  }
  // Never beyond the load: a larger count passes over what the load holds.
  void PassOver(std::int32_t records) {
    if (records > RecordsAhead()) records = RecordsAhead();
    if (records <= 0) return;
    CurrentIndex += records;
    IoStatus = 0;
  }
  bool AtEnd() {
    if (DataFile.open && CurrentIndex != static_cast<std::int32_t>(LoadedCount)) return false;
    return AtEndOfLoad();
  }
  // Rewrites the current record in place. A record changed where it lies,
  // under the load's own exclusive lock, goes out right here, in line at the
  // caller: once per change, returning through each call level after the
  // system call costs more than the level's work. Anything else, and a
  // write that does not go through at once, takes the general way.
  void WriteCurrent(const void* record) {
    if (CurrentIndex == 0 || !DataFile.open || load_lock_ != platform::RangeLock::kExclusive ||
        record != CurrentRecord()) {
      WriteCurrentInGeneral(record);
      return;
    }
    size_fresh_ = false;
    write_place_ = CurrentPlace();
    const int code = WriteRecord(record, write_place_);
    if (code != 0) {
      RetryFailedWrite(record, code);
      return;
    }
    IoStatus = 0;
  }
  // The file as it stands, load after load, each read as the scan reads it
  // and under the same lock, for a copy: the bytes the load read (a part
  // record at the end of the file among them) and their place in the file.
  // False at the end of the file, or when the read fails (IoStatus).
  bool NextLoadWhole(const std::uint8_t*& bytes, std::uint32_t& count, std::int64_t& place);
  // Back before the first record, with no load and no lock held, as the
  // file was just after Open.
  void StartAgain();
  // Makes the records written so far durable, on the disk itself; sets
  // IoStatus (103 when the file is not open).
  void MakeDurable();
  void Close();
  void ShowDiagnostics(std::string_view label);
  // Returns when IoStatus is 0; otherwise the framed report, the alarm, and
  // the end of the program with the status as exit code.
  void ReportError(std::string_view message);

  std::int32_t IoStatus = 0;
  std::uint8_t Source = 0;
  std::int32_t MaxBytes = 0;
  std::uint16_t LoadedCount = 0;
  std::int32_t CurrentIndex = 0;
  std::int32_t Capacity = 0;
  std::uint8_t* Buffer = nullptr;
  std::int32_t RecordLength = 0;
  DataFileControl DataFile;

 protected:
  std::uint8_t* NextLoadInPlace();
  bool AtEndOfLoad();
  std::uint8_t* HandOut() {
    ++CurrentIndex;
    IoStatus = 0;
    return CurrentRecord();
  }
  // The buffer record handed out last, the one WriteCurrent rewrites (while
  // CurrentIndex is not 0), and its place in the file: the load was read
  // from load_start_ on, record after record.
  std::uint8_t* CurrentRecord() const {
    return Buffer + static_cast<std::size_t>(CurrentIndex - 1) * RecordLength;
  }
  std::int64_t CurrentPlace() const {
    return load_start_ + std::int64_t{CurrentIndex - 1} * DataFile.record_size;
  }
  static constexpr std::size_t kBoardRecordLength = 315;
  void Refill();
  // The file's position in bytes has reached its size (checked steps). The
  // size read here serves the refill that follows.
  bool AtFileEnd();
  // One attempt of a refill (locks the load, sets LoadedCount) and of a
  // record's write-back at byte `place`.
  int ReadLoad();
  int WriteBack(const void* record, std::int64_t place);
  int WriteBackUnderRecordLock(const void* record, std::int64_t place);
  // One record's bytes at `place`; a short write (a full disk) is 101.
  int WriteRecord(const void* record, std::int64_t place) {
    auto length = static_cast<std::uint32_t>(RecordLength);
    std::uint32_t done = 0;
    int code = platform::Sys().files->WriteAt(DataFile.handle, record, length, place, done);
    if (code == 0 && done < length) code = platform::dos::kWriteFault;
    return code;
  }
  // WriteCurrent the general way: the checks, the copy into the buffer, and
  // any kind of lock.
  void WriteCurrentInGeneral(const void* record);
  // What follows when the first attempt under the load's lock failed with
  // `code`, as the general way would go on.
  void RetryFailedWrite(const void* record, int code);
  // Lets go of the load's lock, if one is held.
  void ReleaseLoadLock();

 private:
  platform::RangeLock load_lock_ = platform::RangeLock::kNone;
  std::int64_t load_start_ = 0;   // bytes of the load's lock
  std::uint32_t load_bytes_ = 0;
  std::uint32_t loaded_bytes_ = 0;  // what the load's read brought
  std::int64_t known_size_ = 0;   // the size the last end-of-file test read
  bool size_fresh_ = false;       // no transfer since that test
  std::int64_t write_place_ = 0;  // byte of the write-back under way
};

}  // namespace kestran::recfile
