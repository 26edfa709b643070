#pragma once
// Conventional memory counted in 16-byte paragraphs, with DOS's result codes
// (8 insufficient memory, 9 invalid block).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace kestran::platform {

class DosArena {
 public:
  static constexpr std::uint32_t kDefaultParagraphs = 512 * 1024 / 16;

  explicit DosArena(std::uint32_t paragraphs = kDefaultParagraphs);

  // Allocates a block; on code 8 `largest` holds the largest free block in
  // paragraphs, as DOS reports it.
  int Allocate(std::uint32_t paragraphs, std::uint8_t*& block, std::uint32_t& largest);
  int Release(std::uint8_t* block);
  std::uint32_t LargestFreeParagraphs() const;
  std::uint32_t TotalParagraphs() const { return total_; }

 private:
  std::uint32_t total_;
  std::unique_ptr<std::uint8_t[]> memory_;
  std::map<std::uint32_t, std::uint32_t> used_;  // first paragraph -> length
  std::uint8_t empty_block_ = 0;
  std::uint32_t empty_blocks_ = 0;
};

}  // namespace kestran::platform
