#include "errtrap/error_trap.h"

#include <string>
#include <string_view>
#include <utility>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/text_channel.h"
#include "dosrt/text_helpers.h"
#include "errtrap/error_log_guard.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "screen/console.h"
#include "screen/toolkit.h"
#include "support/date_time_text.h"

namespace kestran::errtrap {

namespace {

constexpr std::string_view kErrorLogName = "MORVETIX.ERR";
constexpr char kShade = '\xB1';  // the code page 437 shading block

// The trap's place in the exit chain: its only state of its own.
dosrt::ExitHook exit_hook;

dosrt::ShortString Repeated(char c, int count) {
  return dosrt::PadToWidth("", count, c);
}

// The number in decimal, right-aligned in a field of `width`; a longer
// number takes the room it needs.
dosrt::ShortString RightAligned(int value, int width) {
  dosrt::ShortString digits = dosrt::IntegerText(value);
  int pad = width - static_cast<int>(digits.size());
  return pad > 0 ? Repeated(' ', pad) + digits : digits;
}

// "SSSS:OOOO"
dosrt::ShortString LocationText(dosrt::ErrorLocation where) {
  return dosrt::HexWord(where.segment) + ":" + dosrt::HexWord(where.offset);
}

// The last component of the running program's path: its name and extension.
dosrt::ShortString ProgramFileName() {
  std::string_view path = platform::Sys().program_path;
  std::size_t cut = path.find_last_of("/\\");
  return dosrt::ShortString(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// An unchecked write: once a failure is pending, the rest of the entry is
// left out rather than written with a hole in it.
void WriteUnchecked(dosrt::TextChannel& log, std::string_view line) {
  if (dosrt::runtime.InOutRes != 0) return;
  if (int result = log.WriteLine(line); result != 0) dosrt::runtime.InOutRes = result;
}

// The standard-error line tells where the entry is, or why there is none.
void NoteEntryLost(const dosrt::TextChannel& log) {
  const platform::FileResult& failure = log.LastFailure();
  std::string_view reason = failure.reason();
  std::string_view what = failure.says_all() ? ": " : ": cannot write the entry: ";
  dosrt::AddToEndCause(dosrt::ShortString("; ") + kErrorLogName + what +
                          (reason.empty() ? std::string_view("the write failed") : reason));
}

// Opens the error log for appending. Creating a missing log is checked: a
// directory that refuses it is a fatal error of its own.
void OpenErrorLog(dosrt::TextChannel& log) {
  log.Assign(kErrorLogName);
  int result = log.Reset();  // only to see whether the file exists
  if (result == 0) log.Close();
  if (result == platform::dos::kFileNotFound) {
    if (int created = log.Rewrite(); created != 0) {
      NoteEntryLost(log);
      dosrt::RunError(created);
    }
    log.Close();
  }
  if (int appended = log.Append(); appended != 0) dosrt::runtime.InOutRes = appended;
}

void AppendLogEntry(std::int16_t code, dosrt::ErrorLocation where) {
  // Not even opened when it is a file the run works on: the open alone may
  // cut that file at a Ctrl-Z near its end.
  if (std::string conflict = ErrorLogConflict(kErrorLogName); !conflict.empty()) {
    dosrt::AddToEndCause("; " + conflict + ", no entry written");
    SetErrorLogRefusal(std::move(conflict));
    return;
  }
  dosrt::TextChannel log;
  OpenErrorLog(log);
  const dosrt::ShortString indent = Repeated(' ', 11);
  WriteUnchecked(log, "");
  WriteUnchecked(log, ProgramFileName() + "   " + support::DateText() + "   " +
                          support::TimeOfDayText());
  WriteUnchecked(log, Repeated('=', 56));
  WriteUnchecked(log, "");
  WriteUnchecked(log, indent + "Runtime error " + RightAligned(code, 3) + " at location " +
                          LocationText(where));
  WriteUnchecked(log, indent + ErrorText(code));
  WriteUnchecked(log, "");
  WriteUnchecked(log, Repeated('-', 56));
  // The handle goes back whatever happened; a lost entry is not reported on
  // the screen.
  int closed = log.mode() == dosrt::TextChannel::Mode::kClosed ? 0 : log.Close();
  if (dosrt::IoResult() != 0 || closed != 0) {
    NoteEntryLost(log);
  } else {
    dosrt::AddToEndCause(dosrt::ShortString(", see ") + kErrorLogName);
  }
}

// Five lines on the console, each a checked write. The error text is written
// over the spaces of its framed line, so a long one covers the right frame.
void ShowNotice(std::int16_t code, dosrt::ErrorLocation where) {
  const dosrt::ShortString shade5 = Repeated(kShade, 5);
  const dosrt::ShortString shade60 = Repeated(kShade, 60);
  screen::ConsoleWriteLine("\x07");
  screen::ConsoleWriteLine(shade60);
  screen::ConsoleWriteLine(shade5 + "      Runtime error " + RightAligned(code, 3) +
                             " at location " + LocationText(where) + "     " + shade5);
  screen::ConsoleWriteLine(Repeated(' ', 55) + shade5 + "\r" + shade5 + "      " +
                             ErrorText(code));
  screen::ConsoleWriteLine(shade60);
}

}  // namespace

void ResetErrorTrap() {
  exit_hook = {};
  ClearErrorLogGuards();
}

void InstallErrorTrap() {
  exit_hook.Hook(ErrorTrapHandler);
}

void ErrorTrapHandler() {
  exit_hook.HandOn();
  if (!dosrt::runtime.ErrorAt.Pending()) return;
  screen::ConsoleClearScreen();
  screen::RestoreStartScreen();
  const std::int16_t code = dosrt::runtime.ExitStatus;
  const dosrt::ErrorLocation where = dosrt::runtime.ErrorAt;
  AppendLogEntry(code, where);
  ShowNotice(code, where);
  dosrt::runtime.ErrorAt = {};  // the run time's standard report is not wanted now
  screen::SetNormalCursor();
}

}  // namespace kestran::errtrap
