#pragma once
// Sizing and taking an object's buffer, shared by both kinds of file object.
#include <cstdint>
#include <string_view>

#include "dosrt/failure_note.h"
#include "platform/result_codes.h"

namespace kestran::recfile {

struct BufferGrant {
  std::int32_t capacity = 0;       // in records
  std::uint8_t* buffer = nullptr;  // capacity x record_length bytes, or none
  std::int32_t status = 0;         // 0, StatusNoRecord, or the DOS memory code
};

// As many whole records as the largest free block (of DOS memory for source
// 0, of the program heap for source 1) and max_bytes both hold. A DOS block
// is zero-filled; a heap block is not. Any other source gives no buffer.
BufferGrant TakeBuffer(std::uint8_t source, std::int32_t max_bytes, std::int32_t record_length);

// Gives the buffer back; the status the object then carries.
std::int32_t ReleaseBuffer(std::uint8_t source, std::uint8_t*& buffer);

// True when DEBUG (looked up in upper case) has a non-empty value.
bool DebugWanted();
// The diagnostics block (empty line, header, empty line, four numbers, empty
// line).
void ShowDiagnosticsBlock(std::string_view label, std::int32_t max_bytes,
                          std::int32_t record_length, std::int32_t capacity);
// At creation: with DEBUG set, the block and then a wait of 500 ms.
void ShowCreationDiagnostics(std::string_view label, std::int32_t max_bytes,
                             std::int32_t record_length, std::int32_t capacity);

// Creation's last steps, the same for both kinds of file object: the buffer
// taken into the object, its counters cleared, the block shown under DEBUG.
template <class File>
void TakeBufferInto(File& file, std::string_view label) {
  BufferGrant grant = TakeBuffer(file.Source, file.MaxBytes, file.RecordLength);
  file.Capacity = grant.capacity;
  file.Buffer = grant.buffer;
  file.IoStatus = grant.status;
  file.LoadedCount = 0;
  file.CurrentIndex = 0;
  ShowCreationDiagnostics(label, file.MaxBytes, file.RecordLength, file.Capacity);
}

// The status of an object that Open refuses for want of a usable buffer.
constexpr std::int32_t kNoUsableBuffer = platform::dos::kInsufficientMemory;

// Open's first step for both kinds of object. With no room found at creation
// the report ends the program; an object that still has no room for a record
// or no buffer to hold one is refused (false, IoStatus 8) and never opened,
// so no access operation can run on it.
template <class File>
bool AdmitToOpen(File& file) {
  if (file.Capacity == 0) {
    if (file.IoStatus != 0) platform::NoteEndCause("no memory for a file's buffer");
    file.ReportError("INIT for this file reported bad return code");
  }
  if (file.Capacity > 0 && file.Buffer != nullptr) return true;
  file.IoStatus = kNoUsableBuffer;
  return false;
}

}  // namespace kestran::recfile
