#include "driver/program.h"

#include "dosrt/failure_note.h"
#include "dosrt/gnu_options.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "driver/change_line.h"
#include "driver/dry_run.h"
#include "driver/journal.h"
#include "driver/early_exits.h"
#include "driver/progress_bar.h"
#include "driver/progress_lines.h"
#include "driver/progress_screen.h"
#include "driver/recent_changes.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver/set_up_run.h"
#include "driver/undo.h"
#include "driver/unknown_options.h"
#include "driver/user_scan.h"
#include "driver/wait_display.h"
#include "driver/work_directory.h"
#include "errtrap/error_log_guard.h"
#include "errtrap/error_trap.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "recfile/engine_settings.h"
#include "recfile/retry.h"
#include "recfile/version_line.h"
#include "screen/console.h"
#include "screen/frames.h"
#include "screen/screen.h"
#include "screen/screen_catch_up.h"
#include "screen/toolkit.h"
#include "support/date_time_text.h"
#include "support/interval_timer.h"
#include "support/switches.h"
#include "userfile/user_file.h"

namespace kestran::driver {

namespace {

// Every module's state as a run finds it, so the program can run again in
// one process; the start-up steps then set only what they find out. Lowest
// layer first: the run-time (no exit handler, no error pending) and what it
// keeps for the end (the failure notes, a termination request); the screen
// (nothing owed to it, the console, the toolkit); the command line and the
// timer; the engine's settings, heap and waits; the error trap; then the
// driver's directory, settings, counters, change words and screen state. No
// reset reads another module's state; the GNU-style switches are taken from
// the arguments once the settings are fresh. The seam's services are
// installed by the caller and stay; the exit hooks of the backup and of the
// change log are set each time they hook in, before their handlers can run.
void ResetProgram() {
  dosrt::ResetRuntime();
  dosrt::ResetFailureNotes();
  dosrt::ClearTermination();
  screen::ForgetOwedDrawing();
  screen::ResetConsole();
  screen::ResetToolkit();
  support::ResetCommandLine();
  support::ResetIntervalTimer();
  recfile::ResetEngineSettings();
  recfile::ResetRetryWaits();
  errtrap::ResetErrorTrap();
  ResetWorkDirectory();
  settings = {};
  settings.DryRun = dosrt::GnuOptionGiven(platform::Sys().arguments, dosrt::GnuOption::kDryRun);
  settings.KeepBackup = dosrt::GnuOptionGiven(platform::Sys().arguments, dosrt::GnuOption::kBackup);
  settings.Undo = dosrt::GnuOptionGiven(platform::Sys().arguments, dosrt::GnuOption::kUndo);
  ResetJournal();
  screen::SetBeforeWait(nullptr);
  ResetRunCounters();
  ResetChangeWordsTail();
  ResetRecentChanges();
  ResetProgressBar();
  ResetProgressLines();
  ResetWaitDisplay();
  ResetScan();
}

// The modules' start-up steps, in their fixed order. Exit handlers hook in
// as they go, so they run newest first: the timer's, the error trap's, then
// the console replacement's.
void StartModules() {
  // Before anything is looked for: a switch file and the error log are
  // found in the directory worked in, too.
  EnterWorkDirectory();
  screen::InitConsole();
  screen::InitCursorSaver();
  support::LoadCommandLine();
  errtrap::InstallErrorTrap();
  errtrap::KeepErrorLogOff(userfile::kUserFileName, "the user file");
  recfile::ShowVersionIfAsked();
  support::StartIntervalTimer();
  screen::InitWindowStack();
  ShowLongWaits();
}

void Run() {
  settings.SavedTextColour = screen::ConsoleTextAttribute();
  screen::ConsoleClearScreen();
  screen::SetHiddenCursor();
  ShowHeader();
  screen::FramePoint();
  RefuseUnknownOptions();
  RefuseMissingWorkDirectory();
  if (support::SwitchPresent("/?") || support::SwitchPresent("/H")) ShowUsageScreen();
  SetUpRun();
  counters.RecordIndex = 0;
  if (settings.DryRun) {
    ListWouldBeChanges();
  } else if (settings.Undo) {
    TakeBackTheLastRun();
  } else {
    ScanUsers();
  }
  screen::SetNormalCursor();
  screen::SetConsoleTextAttribute(settings.SavedTextColour);
  screen::MoveCursor(1, kRowBelowHeaderBox);
  screen::KeepCursorAtEnd();
  dosrt::Halt(counters.UserFileReplaced ? platform::exit_code::kStoppedEarly : platform::exit_code::kDone);
}

}  // namespace

void TellOfLostOutput(int failure) {
  // A reader that went away has seen what it wanted.
  if (platform::ReaderWentAway(failure) || counters.OutputLost) return;
  counters.OutputLost = true;
  dosrt::NoteTrouble("standard output: " + std::string(dosrt::SystemErrorText(failure)));
}

int ProgramEntry() {
  ResetProgram();
  platform::Sys().process->CatchSignals();
  dosrt::RunToEnd([] {
    StartModules();
    Run();
  });
  int code = dosrt::RunExitChain();
  // A dry run shows no screen but the usage screen, which answers how to
  // call the program.
  if (!settings.DryRun || counters.UsageShown) {
    screen::CatchUpScreen();
    if (const int failure = platform::Sys().display->End(*platform::Sys().screen)) TellOfLostOutput(failure);
  }
  if (counters.OutputLost && code == platform::exit_code::kDone) code = platform::exit_code::kStoppedEarly;
  // Last, below whatever the terminal shows.
  dosrt::WriteFailureLine(platform::Sys().error_output_fd, code);
  return code;
}

}  // namespace kestran::driver
