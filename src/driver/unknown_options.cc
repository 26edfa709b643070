/*
 * Looks through the program's arguments for the first unknown long option; the cause, with any
 * near match, is noted before the usage screen, because that screen halts the run.
 */
#include "driver/unknown_options.h"

#include <string>

#include "dosrt/failure_note.h"
#include "dosrt/gnu_options.h"
#include "driver/early_exits.h"
#include "platform/services.h"

namespace kestran::driver {

void RefuseUnknownOptions() {
  const dosrt::UnknownOption unknown = dosrt::FirstUnknownOption(platform::Sys().arguments);
  if (unknown.word.empty()) return;
  std::string words = unknown.word + ": unknown option";
  if (!unknown.nearest.empty()) words += " (did you mean " + unknown.nearest + "?)";
  dosrt::NoteEndCause(words);
  ShowUsageScreen();
}

}  // namespace kestran::driver
