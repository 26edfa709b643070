#pragma once
// The program's own heap, where buffers come from with BufferSource 1. The
// program is built with its heap capped at 64 KB, so the largest free block
// is taken as that budget less what the engine's heap buffers hold now.
#include <cstdint>

namespace kestran::recfile {

constexpr std::int32_t kProgramHeapBytes = 65536;

std::int32_t LargestHeapBlock();
// A block of size bytes, not cleared; nullptr for size 0. A heap that cannot
// supply it is a fatal run-time error (203, heap overflow).
std::uint8_t* HeapAllocate(std::int32_t size);
// Gives the block back; nothing for nullptr. block becomes nullptr.
void HeapRelease(std::uint8_t*& block);
// Every block given back at once (the engine's start-up).
void ResetProgramHeap();

}  // namespace kestran::recfile
