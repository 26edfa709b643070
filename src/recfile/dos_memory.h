#pragma once
#include <cstdint>

namespace kestran::recfile {

// Largest free DOS block in bytes (paragraphs x 16).
std::int32_t LargestDosBlock();
// A block of size bytes (rounded up to paragraphs) whose first size mod 65536
// bytes hold the fill byte; nullptr on failure. Sets LastMemoryResult.
std::uint8_t* DosAllocate(std::int32_t size, std::uint8_t fill);
// Releases the block and sets it to nullptr; 9 in LastMemoryResult for none.
void DosRelease(std::uint8_t*& block);

}  // namespace kestran::recfile
