#include "recfile/program_heap.h"

#include <map>
#include <memory>

#include "dosrt/runtime.h"
#include "platform/result_codes.h"

namespace kestran::recfile {

namespace {

struct HeapBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::int32_t size = 0;
};

// Module-wide: the blocks handed out and the bytes they hold.
std::map<const std::uint8_t*, HeapBlock>& Blocks() {
  static std::map<const std::uint8_t*, HeapBlock> blocks;
  return blocks;
}
struct Heap {
  std::int32_t held_bytes = 0;
};
Heap heap;

}  // namespace

std::int32_t LargestHeapBlock() { return kProgramHeapBytes - heap.held_bytes; }

std::uint8_t* HeapAllocate(std::int32_t size) {
  if (size < 0 || size > LargestHeapBlock()) dosrt::RunError(platform::run_error::kHeapOverflow);
  if (size == 0) return nullptr;
  HeapBlock block{std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size)),
                  size};
  std::uint8_t* start = block.bytes.get();
  Blocks().emplace(start, std::move(block));
  heap.held_bytes += size;
  return start;
}

void HeapRelease(std::uint8_t*& block) {
  auto it = Blocks().find(block);
  // An address not in the map, nullptr included, leaves the count alone.
  if (it != Blocks().end()) {
    heap.held_bytes -= it->second.size;
    Blocks().erase(it);
  }
  block = nullptr;
}

// Frees the memory itself, so pointers handed out earlier must not be used afterwards.
void ResetProgramHeap() {
  Blocks().clear();
  heap = {};
}

}  // namespace kestran::recfile
