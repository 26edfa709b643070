#pragma once
// Why a run did not end cleanly, recorded where it happens and written as one
// line on standard error at the very end, after the terminal is put back:
// "kestran: " + what happened + the system's reason. Cron mails the line and
// scripts grep it, so there is exactly one per run, and none after a clean
// success or a usage screen that was asked for.
//
// Two kinds of note make up the line: the cause of the end (an error screen,
// a refusal, a termination request, a fatal run-time error), of which the
// first one noted stands, and troubles the run lived through (a change log
// that lost lines, switch-file text that did not fit), joined after it with
// "; ". Notes are kept in fixed storage, so a crash handler can still add to
// them and write the line.
#include <cstddef>
#include <string_view>

namespace kestran::platform {

// The system's reason for the most recent failed file call, in words: the
// error's text ("No space left on device"), or a rule of the file services
// ("read-only (DOS attribute)"). `held` marks a conflict with another
// process, which waiting might have cleared. Empty when none is known.
void NoteSystemReason(std::string_view reason, bool held = false);
// A rule of the file services refused the call, in words that say what was
// not done ("not followed: a link owned by nobody in a directory of root's"):
// the line gives them in place of what the caller was about to do.
void NoteRefusal(std::string_view words);
bool SystemReasonSaysAll();
// The refusal just noted will not change however long the program waits (a
// file's mode, a link not followed): a retry loop gives up at once.
void MarkSystemReasonFinal();
bool SystemReasonIsFinal();
// The words for an errno value ("Broken pipe").
std::string_view SystemErrorText(int error);
namespace detail {
extern bool system_reason_noted;  // since the last clear
void ClearNotedSystemReason();
}  // namespace detail
// Inline: every file call clears it, a write-back of the scan among them,
// and there is seldom anything to clear.
inline void ClearSystemReason() {
  if (detail::system_reason_noted) detail::ClearNotedSystemReason();
}
// A checked operation failed: its reason is kept for the run-time error it
// raises, whatever file calls follow.
void KeepReasonOfFailedCheck();
std::string_view ReasonOfFailedCheck();
std::string_view SystemReason();
bool SystemReasonIsHeld();

// A failed call's reason kept with the status of the operation that failed,
// as a file object keeps its last errno: the calls that follow (the release
// of a lock, a close) note reasons of their own and leave it as it is.
class FailureReason {
 public:
  // The reason the most recent failed call noted.
  void KeepCurrent() {
    Set(SystemReason(), SystemReasonIsHeld());
    says_all_ = SystemReasonSaysAll();
    final_ = SystemReasonIsFinal();
  }
  void Set(std::string_view reason, bool held = false);
  void Clear() {
    length_ = 0;
    held_ = false;
    says_all_ = false;
    final_ = false;
  }
  // Noted again as the most recent call's reason, for a checked step that
  // takes it from there.
  void NoteAgain() const {
    if (says_all_) {
      NoteRefusal(view());
    } else {
      NoteSystemReason(view(), held_);
    }
    if (final_) MarkSystemReasonFinal();
  }
  std::string_view view() const { return {text_, length_}; }
  bool empty() const { return length_ == 0; }
  bool held() const { return held_; }
  // The words say what was not done as well (a link not followed).
  bool says_all() const { return says_all_; }
  bool final() const { return final_; }

 private:
  static constexpr std::size_t kCapacity = 120;
  char text_[kCapacity] = {};
  std::size_t length_ = 0;
  bool held_ = false;
  bool says_all_ = false;
  bool final_ = false;
};

// The cause of the end; a later cause leaves the first one standing.
void NoteEndCause(std::string_view what);
// More words about the cause already noted (", see MORVETIX.ERR").
void AddToEndCause(std::string_view more);
bool EndCauseNoted();
// The end is an answer, not a failure (a usage screen that was asked for):
// unless a cause was noted, no line, whatever the exit code.
void NoteAnsweredEnd();
// A trouble the run lived through.
void NoteTrouble(std::string_view what);
// A line of its own ("kestran: " + what), written before the line above, in
// the order noted: one for each of several things of one kind (each user a
// taking-back left alone). What does not fit is counted in a last line.
void NoteReportLine(std::string_view what);

// "kestran: " + cause + "; " + troubles, or empty when nothing was noted and
// the exit code is 0. With nothing noted a non-zero exit code still gets a
// line that names it, so no failure ends silently.
std::string_view FailureLine(int exit_code);
// Writes the line and a line feed to the descriptor (none when it is
// negative), at most once per run.
void WriteFailureLine(int fd, int exit_code);

// A line the run writes on standard error while it goes on, where no screen
// shows what it would tell (a wait, how far the scan is): "kestran: " +
// what. Nothing when standard error is dropped (-1).
void WriteNoticeLine(std::string_view what);

// Forgets every note (the program entry; tests).
void ResetFailureNotes();

}  // namespace kestran::platform
