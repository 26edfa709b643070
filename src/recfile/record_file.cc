#include "recfile/record_file.h"

#include <cstring>

#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "recfile/buffer_sizing.h"
#include "recfile/engine_settings.h"
#include "recfile/io_error_report.h"
#include "recfile/retry.h"

namespace kestran::recfile {

namespace {

constexpr std::int32_t kLargestBuffer = 65534;

platform::FileSystem& Files() { return *platform::Sys().files; }

// Positioning steps are checked: a failure ends the program.
std::int64_t CheckedTell(int handle) {
  std::int64_t position = 0;
  platform::CheckIo(Files().Tell(handle, position));
  return position;
}

std::int64_t CheckedSize(int handle) {
  std::int64_t size = 0;
  platform::CheckIo(Files().Size(handle, size));
  return size;
}

void CheckedSeek(int handle, std::int64_t position) {
  platform::CheckIo(Files().Seek(handle, position));
}

}  // namespace

void RecordFile::Create(std::int32_t record_length) {
  if (MaxBufferSize > kLargestBuffer) {
    platform::ConsoleWriteLine("KRF: Adjusting max buffer under 64k");
    MaxBufferSize = kLargestBuffer;
  }
  MaxBytes = MaxBufferSize;
  Source = BufferSource;
  IoStatus = 0;
  RecordLength = record_length;
  Buffer = nullptr;
  if (RecordLength < 1) {
    platform::ConsoleWriteLine("Record length set to < 1");
    platform::ConsoleWriteLine("Aborting");
    platform::Halt(platform::exit_code::kDone);
  }
  TakeBufferInto(*this, "Debug");
}

void RecordFile::Destroy() { IoStatus = ReleaseBuffer(Source, Buffer); }

void RecordFile::Open(const ShortString& name, bool create, std::uint8_t open_mode) {
  if (!AdmitToOpen(*this)) return;
  DataFile.name = name;
  DataFile.record_size = static_cast<std::uint16_t>(RecordLength);
  DataFile.open = false;
  DataFile.handle = -1;
  IoStatus = RetryLoop(
      [&] {
        int handle = -1;
        int code = create ? Files().Create(DataFile.name, handle)
                          : Files().Open(DataFile.name, open_mode, handle);
        if (code == 0) {
          DataFile.handle = handle;
          DataFile.open = true;
        }
        return code;
      },
      false);
}

std::int32_t RecordFile::RecordCount() {
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  return static_cast<std::int32_t>(CheckedSize(DataFile.handle) / DataFile.record_size);
}

void RecordFile::Refill() {
  // A read that stopped inside a record (a bad block part-way, or a file
  // that was growing) left the position off the record grid: the load
  // starts again at that record, so no record is ever handed out shifted and
  // WriteCurrent's place is the one it was read from.
  std::int64_t position = CheckedTell(DataFile.handle);
  if (std::int64_t part = position % DataFile.record_size; part != 0) {
    position -= part;
    CheckedSeek(DataFile.handle, position);
  }
  ReleaseLoadLock();
  // The load is what the file holds of the next Capacity records when the
  // end-of-file test looked, so the lock covers every byte handed out and
  // none beyond the file's end.
  std::int64_t wanted = std::int64_t{static_cast<std::uint16_t>(Capacity)} * RecordLength;
  std::int64_t left = known_size_ - position;
  load_start_ = position;
  load_bytes_ = static_cast<std::uint32_t>(left > 0 && left < wanted ? left : wanted);
  size_fresh_ = false;
  // The retry loop borrows the attempt, so a transfer allocates nothing.
  IoStatus = RetryLoop([this] { return ReadLoad(); }, true);
  CurrentIndex = 0;
}

void RecordFile::ReleaseLoadLock() {
  if (load_lock_ == platform::RangeLock::kNone) return;
  Files().LockRange(DataFile.handle, load_start_, load_bytes_, platform::RangeLock::kNone);
  load_lock_ = platform::RangeLock::kNone;
}

int RecordFile::ReadLoad() {
  LoadedCount = 0;
  loaded_bytes_ = 0;
  if (load_bytes_ == 0) return 0;
  // Exclusive when no one else holds these bytes; shared when another's
  // lock allows reading (a reader of other records), then each write-back
  // locks its own record.
  using platform::RangeLock;
  RangeLock kind = RangeLock::kExclusive;
  if (Files().LockRange(DataFile.handle, load_start_, load_bytes_, kind) != 0) {
    kind = RangeLock::kShared;
    if (int code = Files().LockRange(DataFile.handle, load_start_, load_bytes_, kind)) return code;
  }
  load_lock_ = kind;
  std::uint32_t done = 0;
  int code = Files().Read(DataFile.handle, Buffer, load_bytes_, done);
  if (code != 0) {
    ReleaseLoadLock();
    return code;
  }
  loaded_bytes_ = done;
  // A shorter read at the end of the file is no error; a partial record
  // is not counted.
  LoadedCount = static_cast<std::uint16_t>(done / DataFile.record_size);
  return 0;
}

int RecordFile::WriteBack(const void* record, std::int64_t place) {
  // Under the load's exclusive lock, the common case, the record goes
  // straight out, kept to few call levels: once per change, returning
  // through each level after a system call costs more than the level's work.
  if (load_lock_ == platform::RangeLock::kExclusive) {
    const int code = WriteRecord(record, place);
    if (code != 0) ReleaseLoadLock();
    return code;
  }
  return WriteBackUnderRecordLock(record, place);
}

int RecordFile::WriteBackUnderRecordLock(const void* record, std::int64_t place) {
  using platform::RangeLock;
  auto length = static_cast<std::uint32_t>(RecordLength);
  if (int code = Files().LockRange(DataFile.handle, place, length, RangeLock::kExclusive)) {
    // The retry loop waits next: nothing of ours stays locked meanwhile.
    ReleaseLoadLock();
    return code;
  }
  int code = WriteRecord(record, place);
  if (code == 0 && load_lock_ == RangeLock::kShared) {
    // The record goes back under the load's shared lock.
    Files().LockRange(DataFile.handle, place, length, RangeLock::kShared);
    return 0;
  }
  Files().LockRange(DataFile.handle, place, length, RangeLock::kNone);
  if (code != 0) ReleaseLoadLock();
  return code;
}

bool RecordFile::AtFileEnd() {
  known_size_ = CheckedSize(DataFile.handle);
  return CheckedTell(DataFile.handle) >= known_size_;
}

std::uint8_t* RecordFile::NextLoadInPlace() {
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  if (CurrentIndex == static_cast<std::int32_t>(LoadedCount)) {
    // AtEnd just made this test when nothing has moved since.
    bool at_end = size_fresh_ ? CheckedTell(DataFile.handle) >= known_size_ : AtFileEnd();
    size_fresh_ = false;
    if (at_end) {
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
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  if (CurrentIndex != static_cast<std::int32_t>(LoadedCount)) return false;
  bool at_end = AtFileEnd();
  size_fresh_ = true;
  return at_end;
}

void RecordFile::WriteCurrentInGeneral(const void* record) {
  if (CurrentIndex == 0) {
    IoStatus = StatusNoRecord;
    return;
  }
  // A record read before Close has no file to go back to.
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  std::uint8_t* slot = CurrentRecord();
  if (record == slot) {
    // Changed where it lies: the buffer holds it already.
  } else if (RecordLength == kBoardRecordLength) {
    CopyRecord(slot, record, kBoardRecordLength);
  } else {
    CopyRecord(slot, record, static_cast<std::size_t>(RecordLength));
  }
  size_fresh_ = false;
  // The write goes to the record's place and leaves the file's position
  // alone, so the next refill reads on where the last one stopped.
  write_place_ = CurrentPlace();
  IoStatus = RetryLoop([this, record] { return WriteBack(record, write_place_); }, true);
}

void RecordFile::RetryFailedWrite(const void* record, int code) {
  // The first attempt's failure as WriteBack answers it: the load's lock
  // goes; then the retry loop's course from its first result.
  ReleaseLoadLock();
  if (!IsRetryable(static_cast<std::int16_t>(code))) {
    IoStatus = code;
    return;
  }
  auto attempt = [this, record] { return WriteBack(record, write_place_); };
  IoStatus = KeepTrying(Attempt(attempt), true, TimeOfDaySeconds(), code);
}

bool RecordFile::NextLoadWhole(const std::uint8_t*& bytes, std::uint32_t& count, std::int64_t& place) {
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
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
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  ReleaseLoadLock();
  CheckedSeek(DataFile.handle, 0);
  LoadedCount = 0;
  CurrentIndex = 0;
  loaded_bytes_ = 0;
  size_fresh_ = false;
  IoStatus = 0;
}

void RecordFile::MakeDurable() {
  IoStatus = DataFile.open ? Files().Sync(DataFile.handle) : platform::dos::kFileNotOpen;
}

void RecordFile::Close() {
  if (!DataFile.open) {
    IoStatus = platform::dos::kFileNotOpen;
    return;
  }
  // The handle's locks go with it.
  IoStatus = Files().Close(DataFile.handle);
  load_lock_ = platform::RangeLock::kNone;
  size_fresh_ = false;
  DataFile.open = false;
  DataFile.handle = -1;
}

void RecordFile::ShowDiagnostics(std::string_view label) {
  ShowDiagnosticsBlock(label, MaxBytes, RecordLength, Capacity);
}

void RecordFile::ReportError(std::string_view message) { ReportIoError(IoStatus, message); }

}  // namespace kestran::recfile
