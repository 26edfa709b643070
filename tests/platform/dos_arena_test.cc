/*
 * Checks an allocator that hands out blocks of 16-byte paragraphs from one contiguous arena and
 * answers with DOS codes: 0 for success, 8 for a refusal, 9 for a release of something that is not
 * an allocated block. Successful requests go through one helper, which also fills the block, while
 * refusals call the arena directly to see the largest free size it reports. Expected addresses are
 * worked out from the first block, so the tests depend on the order of allocations and releases.
 */
#include "platform/dos_arena.h"

#include <cstring>

#include "gtest/gtest.h"

namespace kestran::platform {
namespace {

std::uint8_t* AllocateOk(DosArena& arena, std::uint32_t paragraphs) {
  std::uint8_t* block = nullptr;
  std::uint32_t largest = 0;
  EXPECT_EQ(arena.Allocate(paragraphs, block, largest), 0) << paragraphs;
  EXPECT_NE(block, nullptr);
  // Filling the block to its last byte shows that all of it can be written. A block of no
  // paragraphs has no byte to fill.
  if (block != nullptr && paragraphs != 0) std::memset(block, 0xAA, std::size_t{paragraphs} * 16);
  return block;
}

TEST(DosArenaTest, AllocatesFirstFit) {
  DosArena arena(100);
  std::uint8_t* a = AllocateOk(arena, 10);
  std::uint8_t* b = AllocateOk(arena, 20);
  std::uint8_t* c = AllocateOk(arena, 30);
  EXPECT_EQ(b, a + 10 * 16);
  EXPECT_EQ(c, a + 30 * 16);
  EXPECT_EQ(arena.LargestFreeParagraphs(), 40u);
  ASSERT_EQ(arena.Release(b), 0);
  EXPECT_EQ(AllocateOk(arena, 15), b);           // the first gap that holds it
  EXPECT_EQ(AllocateOk(arena, 10), a + 60 * 16);  // the 5 left there are too few
  EXPECT_EQ(AllocateOk(arena, 5), a + 25 * 16);
  EXPECT_EQ(arena.LargestFreeParagraphs(), 30u);
}

TEST(DosArenaTest, ARefusalReportsTheLargestBlock) {
  DosArena arena;
  EXPECT_EQ(arena.TotalParagraphs(), 32768u);
  std::uint8_t* block = nullptr;
  std::uint32_t largest = 0;
  EXPECT_EQ(arena.Allocate(65535, block, largest), 8);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(largest, 32768u);
  // Room for the two buffers of the run.
  std::uint8_t* records = AllocateOk(arena, 4095);
  AllocateOk(arena, 4096);
  ASSERT_EQ(arena.Release(records), 0);
  AllocateOk(arena, 20000);
  EXPECT_EQ(arena.Allocate(8000, block, largest), 8);
  // The 20000 do not fit the 4095 gap and come out of the tail: 32768 - 8191 - 20000 leaves 4577.
  EXPECT_EQ(largest, 32768u - 8191 - 20000);  // the tail beats the 4095 freed in front
  EXPECT_EQ(largest, arena.LargestFreeParagraphs());
}

TEST(DosArenaTest, ReleaseOfAnUnknownBlockIs9) {
  DosArena arena(10);
  std::uint8_t* block = AllocateOk(arena, 4);
  std::uint8_t elsewhere[32];
  // In order: null, a later paragraph of the block, an unaligned address, stack memory, an address
  // far past the arena, and the address just past its end.
  std::uint8_t* const unknown[] = {nullptr, block + 16, block + 1, elsewhere, block + 64 * 16,
                                   block + 10 * 16};
  for (std::uint8_t* pointer : unknown) EXPECT_EQ(arena.Release(pointer), 9);
  EXPECT_EQ(arena.Release(block), 0);
  EXPECT_EQ(arena.Release(block), 9);  // a second release
  EXPECT_EQ(arena.LargestFreeParagraphs(), 10u);
}

TEST(DosArenaTest, AnArenaOfOneParagraph) {
  DosArena arena(1);
  std::uint8_t* block = AllocateOk(arena, 1);
  std::uint8_t* other = nullptr;
  // Starts at 7 so that the 0 expected below can only come from the refusal itself.
  std::uint32_t largest = 7;
  EXPECT_EQ(arena.Allocate(1, other, largest), 8);
  EXPECT_EQ(largest, 0u);
  ASSERT_EQ(arena.Release(block), 0);
  EXPECT_EQ(arena.Allocate(65535, other, largest), 8);
  EXPECT_EQ(largest, 1u);
  EXPECT_EQ(AllocateOk(arena, 1), block);
}

TEST(DosArenaTest, ABlockOfNoParagraphsOwnsNoMemory) {
  DosArena arena(2);
  // The pointer is not null and counts as allocated, so it can be released once although it takes
  // nothing from the arena.
  std::uint8_t* empty = AllocateOk(arena, 0);
  EXPECT_EQ(arena.LargestFreeParagraphs(), 2u);
  AllocateOk(arena, 2);
  EXPECT_EQ(arena.Release(empty), 0);
  EXPECT_EQ(arena.Release(empty), 9);
}

}  // namespace
}  // namespace kestran::platform
