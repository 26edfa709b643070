/*
 * Joins each name to a shared tail, a snapshot of the settings that stays as built until taken
 * again or reset.
 */
#include "driver/change_line.h"

#include "driver/direction_word.h"
#include "driver/run_settings.h"

namespace kestran::driver {

namespace change_line_detail {
dosrt::ShortString tail;
}  // namespace change_line_detail

void ResetChangeWordsTail() { change_line_detail::tail = {}; }

void TakeChangeWordsTail() {
  dosrt::ShortString& tail = change_line_detail::tail;
  tail = " was ";
  tail += DirectionWord().view();
  tail += " from ";
  tail += settings.OldLevelText.view();
  tail += " to ";
  tail += settings.NewLevelText.view();
  tail += ".";
}

void BuildChangeWords(std::string_view name, dosrt::ShortString& words) {
  const ChangeWordsParts parts = ChangeWordsOf(name);
  words.Assign(parts.name);
  // Both parts arrive already cut: a 250-byte name leaves 5 bytes for the tail, so the sum stays
  // within 255.
  words += parts.tail;
}

}  // namespace kestran::driver
