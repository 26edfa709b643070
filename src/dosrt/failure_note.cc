#include "dosrt/failure_note.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/services.h"

namespace kestran::platform {

namespace {

// A text in fixed storage; what does not fit is cut.
template <std::size_t N>
struct FixedText {
  char bytes[N];
  std::size_t length = 0;

  void Clear() { length = 0; }
  void Add(std::string_view text) {
    std::size_t n = std::min(text.size(), N - length);
    std::copy_n(text.data(), n, bytes + length);
    length += n;
  }
  std::string_view view() const { return {bytes, length}; }
};

FixedText<200> system_reason;
bool system_reason_held = false;
bool system_reason_says_all = false;
FixedText<200> checked_reason;
FixedText<600> cause;
FixedText<600> troubles;
FixedText<1400> line;
bool written = false;
bool answered = false;

}  // namespace

void NoteSystemReason(std::string_view reason, bool held) {
  system_reason.Clear();
  system_reason.Add(reason);
  system_reason_held = held;
  system_reason_says_all = false;
}

void NoteRefusal(std::string_view words) {
  NoteSystemReason(words);
  system_reason_says_all = true;
}

bool SystemReasonSaysAll() { return system_reason_says_all; }

std::string_view SystemErrorText(int error) { return std::strerror(error); }

void ClearSystemReason() {
  system_reason.Clear();
  system_reason_held = false;
  system_reason_says_all = false;
}

std::string_view SystemReason() { return system_reason.view(); }

void FailureReason::Set(std::string_view reason, bool held) {
  // The text may be this object's own (noted again, then kept).
  length_ = std::min(reason.size(), kCapacity);
  if (length_ != 0) std::memmove(text_, reason.data(), length_);
  held_ = held;
  says_all_ = false;
}

void KeepReasonOfFailedCheck() {
  checked_reason.Clear();
  checked_reason.Add(system_reason.view());
}

std::string_view ReasonOfFailedCheck() { return checked_reason.view(); }
bool SystemReasonIsHeld() { return system_reason_held; }

void NoteEndCause(std::string_view what) {
  if (cause.length != 0) return;
  cause.Add(what);
}

void AddToEndCause(std::string_view more) {
  if (cause.length != 0) cause.Add(more);
}

bool EndCauseNoted() { return cause.length != 0; }

void NoteAnsweredEnd() { answered = true; }

void NoteTrouble(std::string_view what) {
  if (troubles.length != 0) troubles.Add("; ");
  troubles.Add(what);
}

std::string_view FailureLine(int exit_code) {
  line.Clear();
  if (cause.length == 0 && troubles.length == 0 && (exit_code == 0 || answered)) return {};
  line.Add("kestran: ");
  if (cause.length != 0) {
    line.Add(cause.view());
  } else if (troubles.length == 0 && !answered) {
    char number[16];
    int n = std::snprintf(number, sizeof number, "%d", exit_code);
    line.Add("ended with exit code ");
    line.Add(std::string_view(number, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  if (cause.length != 0 && troubles.length != 0) line.Add("; ");
  line.Add(troubles.view());
  return line.view();
}

void WriteFailureLine(int fd, int exit_code) {
  if (written) return;
  std::string_view text = FailureLine(exit_code);
  if (text.empty()) return;
  written = true;
  if (fd < 0) return;
  line.Add("\n");
  Sys().process->WriteHandle(fd, line.view());
}

void ResetFailureNotes() {
  ClearSystemReason();
  checked_reason.Clear();
  cause.Clear();
  troubles.Clear();
  line.Clear();
  written = false;
  answered = false;
}

}  // namespace kestran::platform
