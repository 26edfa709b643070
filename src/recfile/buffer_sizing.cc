/*
 * Sizes a buffer in whole records from the largest free block and the byte limit, then takes it
 * from DOS memory or the program heap. A release must name the source the buffer came from.
 */
#include "recfile/buffer_sizing.h"

#include "recfile/dos_memory.h"
#include "recfile/engine_settings.h"
#include "recfile/program_heap.h"

namespace kestran::recfile {

namespace {

constexpr std::uint8_t kSourceDos = 0;
constexpr std::uint8_t kSourceHeap = 1;

// record_length must be above 0. With 65536 bytes free, a limit of 65534 and 100-byte records,
// capacity is 655.
BufferGrant Size(std::int32_t free, std::int32_t max_bytes, std::int32_t record_length) {
  BufferGrant grant;
  grant.capacity = (free < max_bytes ? free : max_bytes) / record_length;
  if (free < record_length) grant.status = StatusNoRecord;
  return grant;
}

}  // namespace

BufferGrant TakeBuffer(std::uint8_t source, std::int32_t max_bytes, std::int32_t record_length) {
  if (source == kSourceDos) {
    BufferGrant grant = Size(LargestDosBlock(), max_bytes, record_length);
    grant.buffer = DosAllocate(grant.capacity * record_length, 0);
    // The DOS code replaces StatusNoRecord here, while capacity keeps the count worked out
    // beforehand.
    if (grant.buffer == nullptr) grant.status = engine.LastMemoryResult;
    return grant;
  }
  if (source == kSourceHeap) {
    BufferGrant grant = Size(LargestHeapBlock(), max_bytes, record_length);
    grant.buffer = HeapAllocate(grant.capacity * record_length);
    return grant;
  }
  return BufferGrant{};
}

std::int32_t ReleaseBuffer(std::uint8_t source, std::uint8_t*& buffer) {
  if (source == kSourceDos) {
    DosRelease(buffer);
    return engine.LastMemoryResult;
  }
  HeapRelease(buffer);
  return 0;
}

}  // namespace kestran::recfile
