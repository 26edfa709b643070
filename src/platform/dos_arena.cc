/*
 * Carves 16-byte paragraphs out of one heap array and takes them back by address. A map ordered by
 * first paragraph holds the blocks in use; free space is just the gaps between them, so erasing an
 * entry merges it with free neighbours.
 */
#include "platform/dos_arena.h"

#include "platform/result_codes.h"

namespace kestran::platform {

DosArena::DosArena(std::uint32_t paragraphs)
    : total_(paragraphs), memory_(new std::uint8_t[std::size_t{paragraphs} * 16 + 16]) {}

std::uint32_t DosArena::LargestFreeParagraphs() const {
  std::uint32_t largest = 0;
  std::uint32_t next_free = 0;
  // Keys ascend, so each gap starts at the previous block's end: of 10 paragraphs with blocks 0+2
  // and 5+3, the gap is 3 and the tail 2.
  for (auto [first, length] : used_) {
    if (first - next_free > largest) largest = first - next_free;
    next_free = first + length;
  }
  if (total_ - next_free > largest) largest = total_ - next_free;
  return largest;
}

int DosArena::Allocate(std::uint32_t paragraphs, std::uint8_t*& block, std::uint32_t& largest) {
  block = nullptr;
  largest = LargestFreeParagraphs();
  if (paragraphs == 0) {
    // DOS hands out a block of no paragraphs; it owns no memory of the arena.
    ++empty_blocks_;
    block = &empty_block_;
    return 0;
  }
  // First fit, DOS's default strategy.
  std::uint32_t next_free = 0;
  for (auto [first, length] : used_) {
    if (first - next_free >= paragraphs) break;
    next_free = first + length;
  }
  // When no gap fits, next_free is the last block's end and the tail decides.
  if (total_ < next_free || total_ - next_free < paragraphs) return dos::kInsufficientMemory;
  used_[next_free] = paragraphs;
  block = memory_.get() + std::size_t{next_free} * 16;
  return 0;
}

int DosArena::Release(std::uint8_t* block) {
  if (block == &empty_block_) {
    if (empty_blocks_ == 0) return dos::kInvalidBlock;
    --empty_blocks_;
    return 0;
  }
  // Compared as addresses: a pointer from elsewhere must not alias a block.
  auto address = reinterpret_cast<std::uintptr_t>(block);
  auto base = reinterpret_cast<std::uintptr_t>(memory_.get());
  if (block == nullptr || address < base) return dos::kInvalidBlock;
  std::uintptr_t offset = address - base;
  // The range is checked before the cast below, which could otherwise wrap a far offset onto a
  // real key.
  if (offset % 16 != 0 || offset / 16 >= total_) return dos::kInvalidBlock;
  auto it = used_.find(static_cast<std::uint32_t>(offset / 16));
  if (it == used_.end()) return dos::kInvalidBlock;
  used_.erase(it);
  return 0;
}

}  // namespace kestran::platform
