#include "recfile/dos_memory.h"

#include <cstring>

#include "platform/result_codes.h"
#include "platform/services.h"
#include "recfile/engine_settings.h"

namespace kestran::recfile {

namespace {
// More than conventional memory can ever hold, so DOS answers with code 8
// and the size of its largest free block.
constexpr std::uint32_t kImpossibleParagraphs = 65535;
}  // namespace

std::int32_t LargestDosBlock() {
  platform::DosArena& arena = *platform::Sys().dos_memory;
  std::uint8_t* block = nullptr;
  std::uint32_t largest = 0;
  int code = arena.Allocate(kImpossibleParagraphs, block, largest);
  if (code == 0) {
    // An arena larger than a megabyte: the block exists, so it is at least
    // that large; hand it back untouched.
    arena.Release(block);
    return static_cast<std::int32_t>(kImpossibleParagraphs * 16);
  }
  if (code != platform::dos::kInsufficientMemory) return 0;
  return static_cast<std::int32_t>(largest * 16);
}

std::uint8_t* DosAllocate(std::int32_t size, std::uint8_t fill) {
  auto bytes = static_cast<std::uint32_t>(size);
  std::uint32_t paragraphs = bytes / 16 + (bytes % 16 != 0 ? 1 : 0);
  std::uint8_t* block = nullptr;
  std::uint32_t largest = 0;
  int code = platform::Sys().dos_memory->Allocate(paragraphs, block, largest);
  engine.LastMemoryResult = static_cast<std::uint8_t>(code);
  if (code != 0) return nullptr;
  std::memset(block, fill, bytes % 65536);
  return block;
}

void DosRelease(std::uint8_t*& block) {
  if (block == nullptr) {
    engine.LastMemoryResult = platform::dos::kInvalidBlock;
  } else {
    engine.LastMemoryResult = static_cast<std::uint8_t>(platform::Sys().dos_memory->Release(block));
  }
  block = nullptr;
}

}  // namespace kestran::recfile
