#pragma once
// The words that name one change, the same in the panel and the log.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::driver {

// " was " + direction word + " from " + old level + " to " + new level +
// ".", the levels as typed: the same for every change of a run, so it is
// built once, when the levels are known.
void TakeChangeWordsTail();
// No tail (the program's reset).
void ResetChangeWordsTail();

// The words of a change are the user's name, then the tail, cut together to
// the 255 characters of a counted string: here as the two parts, for a
// writer that takes them one after the other.
struct ChangeWordsParts {
  std::string_view name;
  std::string_view tail;
};
namespace change_line_detail {
extern dosrt::ShortString tail;  // as TakeChangeWordsTail built it
}  // namespace change_line_detail
// In line: the log asks for them once per change.
inline ChangeWordsParts ChangeWordsOf(std::string_view name) {
  constexpr std::size_t kCapacity = dosrt::ShortString::kCapacity;
  const dosrt::ShortString& tail = change_line_detail::tail;
  const std::size_t name_length = std::min(name.size(), kCapacity);
  const std::size_t tail_length = std::min<std::size_t>(tail.size(), kCapacity - name_length);
  return {{name.data(), name_length}, {tail.data(), tail_length}};
}

// The same words as one counted string.
void BuildChangeWords(std::string_view name, dosrt::ShortString& words);

}  // namespace kestran::driver
