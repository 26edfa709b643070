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

namespace kestran::dosrt {

// The words for an errno value ("Broken pipe").
std::string_view SystemErrorText(int error);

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

}  // namespace kestran::dosrt
