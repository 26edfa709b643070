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
constexpr std::size_t kFileNameLength = 79;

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
  DataFile.name = name.CutTo(kFileNameLength);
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
    CheckedSeek(DataFile.handle, position - part);
  }
  // The attempts capture no more than fits in the retry loop's callable, so
  // a transfer allocates nothing.
  IoStatus = RetryLoop([this] { return ReadLoad(); }, true);
  CurrentIndex = 0;
}

int RecordFile::ReadLoad() {
  std::uint32_t bytes = std::uint32_t{static_cast<std::uint16_t>(Capacity)} *
                        static_cast<std::uint32_t>(RecordLength);
  std::uint32_t done = 0;
  int code = Files().Read(DataFile.handle, Buffer, bytes, done);
  // A shorter read at the end of the file is no error; a partial record
  // is not counted.
  LoadedCount = code == 0 ? static_cast<std::uint16_t>(done / DataFile.record_size) : 0;
  return code;
}

int RecordFile::WriteRecord(const void* record) {
  auto length = static_cast<std::uint32_t>(RecordLength);
  std::uint32_t done = 0;
  int code = Files().Write(DataFile.handle, record, length, done);
  if (code == 0 && done < length) code = platform::dos::kWriteFault;  // a full disk
  return code;
}

bool RecordFile::AtFileEnd() const {
  return CheckedTell(DataFile.handle) >= CheckedSize(DataFile.handle);
}

void RecordFile::ReadNext(void* record) {
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  if (CurrentIndex == static_cast<std::int32_t>(LoadedCount)) {
    if (AtFileEnd()) {
      IoStatus = StatusNoRecord;
      return;
    }
    Refill();
    if (IoStatus != 0) return;
    // Only a partial record was left: it is never handed out, and the file
    // now stands at its end.
    if (LoadedCount == 0) {
      IoStatus = StatusNoRecord;
      return;
    }
  }
  ++CurrentIndex;
  std::memcpy(record, Buffer + static_cast<std::size_t>(CurrentIndex - 1) * RecordLength,
              static_cast<std::size_t>(RecordLength));
  IoStatus = 0;
}

bool RecordFile::AtEnd() {
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  if (CurrentIndex != static_cast<std::int32_t>(LoadedCount)) return false;
  return AtFileEnd();
}

void RecordFile::WriteCurrent(const void* record) {
  if (CurrentIndex == 0) {
    IoStatus = StatusNoRecord;
    return;
  }
  // A record read before Close has no file to go back to.
  if (!DataFile.open) platform::RunError(platform::dos::kFileNotOpen);
  std::memcpy(Buffer + static_cast<std::size_t>(CurrentIndex - 1) * RecordLength, record,
              static_cast<std::size_t>(RecordLength));
  // The buffer load ends at the file's position: the current record is
  // LoadedCount - CurrentIndex + 1 whole records before it.
  std::int64_t saved = CheckedTell(DataFile.handle);
  std::int64_t place = saved / DataFile.record_size - LoadedCount + CurrentIndex - 1;
  CheckedSeek(DataFile.handle, place * DataFile.record_size);
  IoStatus = RetryLoop([this, record] { return WriteRecord(record); }, true);
  // Back to where the last refill stopped, so the next one reads on there.
  CheckedSeek(DataFile.handle, saved);
}

void RecordFile::Close() {
  if (!DataFile.open) {
    IoStatus = platform::dos::kFileNotOpen;
    return;
  }
  IoStatus = Files().Close(DataFile.handle);
  DataFile.open = false;
  DataFile.handle = -1;
}

void RecordFile::ShowDiagnostics(std::string_view label) {
  ShowDiagnosticsBlock(label, MaxBytes, RecordLength, Capacity);
}

void RecordFile::ReportError(std::string_view message) { ReportIoError(IoStatus, message); }

}  // namespace kestran::recfile
