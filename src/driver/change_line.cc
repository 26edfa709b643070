#include "driver/change_line.h"

#include "driver/direction_word.h"
#include "driver/run_settings.h"

namespace kestran::driver {

platform::ShortString ChangeWords;

namespace {
platform::ShortString change_words_tail;
}  // namespace

void TakeChangeWordsTail() {
  change_words_tail = " was ";
  change_words_tail += DirectionWord().view();
  change_words_tail += " from ";
  change_words_tail += OldLevelText.view();
  change_words_tail += " to ";
  change_words_tail += NewLevelText.view();
  change_words_tail += ".";
}

void BuildChangeWords(std::string_view name, platform::ShortString& words) {
  // Built in place: two copies.
  words.Assign(name);
  words += change_words_tail.view();
}

void TakeChangeWords(std::string_view name) { BuildChangeWords(name, ChangeWords); }

}  // namespace kestran::driver
