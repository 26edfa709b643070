#pragma once
// Copying a record of a few hundred bytes. The compiler turns a copy of
// known length this size into a string instruction, which takes about twice
// as long as plain vector moves on current processors; copied in 16-byte
// pieces it becomes those moves.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestran::recfile {

inline void CopyRecord(void* to, const void* from, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(to);
  const auto* in = static_cast<const std::uint8_t*>(from);
  std::size_t done = 0;
  for (; done + 16 <= length; done += 16) std::memcpy(out + done, in + done, 16);
  if (done < length) std::memcpy(out + done, in + done, length - done);
}

}  // namespace kestran::recfile
