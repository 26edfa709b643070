#pragma once
// Sizing and taking a file object's buffer, and its diagnostics block.
#include <cstdint>
#include <string_view>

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

}  // namespace kestran::recfile
