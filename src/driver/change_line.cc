#include "driver/change_line.h"

#include <algorithm>

#include "driver/direction_word.h"
#include "driver/run_settings.h"

namespace kestran::driver {

namespace {
platform::ShortString change_words_tail;
}  // namespace

void TakeChangeWordsTail() {
  change_words_tail = " was ";
  change_words_tail += DirectionWord().view();
  change_words_tail += " from ";
  change_words_tail += settings.OldLevelText.view();
  change_words_tail += " to ";
  change_words_tail += settings.NewLevelText.view();
  change_words_tail += ".";
}

ChangeWordsParts ChangeWordsOf(std::string_view name) {
  constexpr std::size_t kCapacity = platform::ShortString::kCapacity;
  const std::size_t name_length = std::min(name.size(), kCapacity);
  const std::size_t tail_length = std::min(change_words_tail.size(), kCapacity - name_length);
  return {{name.data(), name_length}, {change_words_tail.data(), tail_length}};
}

void BuildChangeWords(std::string_view name, platform::ShortString& words) {
  const ChangeWordsParts parts = ChangeWordsOf(name);
  words.Assign(parts.name);
  words += parts.tail;
}

}  // namespace kestran::driver
