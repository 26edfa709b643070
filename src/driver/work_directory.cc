/*
 * Changes to the directory asked for in the arguments and keeps any failure as text instead of
 * acting on it. RefuseMissingWorkDirectory must therefore run after EnterWorkDirectory: it reports
 * the kept text and shows the usage screen, or does nothing when there is none.
 */
#include "driver/work_directory.h"

#include <string>

#include "dosrt/failure_note.h"
#include "dosrt/gnu_options.h"
#include "driver/early_exits.h"
#include "platform/services.h"

namespace kestran::driver {

namespace {

// Why the directory asked for could not be entered; empty when it was, or
// when none was asked for.
struct WorkDirectory {
  std::string refusal;
};
WorkDirectory work_directory;

}  // namespace

void ResetWorkDirectory() { work_directory = {}; }

void EnterWorkDirectory() {
  const dosrt::DirectoryChoice choice = dosrt::DirectoryOption(platform::Sys().arguments);
  if (!choice.given) return;
  if (choice.directory.empty()) {
    work_directory.refusal = choice.typed + ": no directory given";
    return;
  }
  const platform::FileResult entered = platform::Sys().files->ChangeDirectory(choice.directory);
  if (entered.ok()) return;
  work_directory.refusal = choice.typed + " " + choice.directory + ": cannot work there";
  // Without a reason from the system the text ends at "cannot work there", with no dangling colon.
  if (const std::string_view reason = entered.reason(); !reason.empty()) {
    work_directory.refusal += ": ";
    work_directory.refusal += reason;
  }
}

void RefuseMissingWorkDirectory() {
  if (work_directory.refusal.empty()) return;
  dosrt::NoteEndCause(work_directory.refusal);
  ShowUsageScreen();
}

}  // namespace kestran::driver
