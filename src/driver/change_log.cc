#include "driver/change_log.h"

#include <string_view>

#include "driver/change_line.h"
#include "driver/direction_word.h"
#include "driver/number_text.h"
#include "driver/run_counters.h"
#include "driver/run_settings.h"
#include "driver/run_time.h"
#include "driver/termination_stop.h"
#include "errtrap/error_log_guard.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "support/date_time_text.h"
#include "userfile/user_file.h"

namespace kestran::driver {

using platform::ShortString;

namespace {

constexpr std::string_view kDoubleRule =
    "===============================================================================";
constexpr std::string_view kSingleRule =
    "-------------------------------------------------------------------------------";
static_assert(kDoubleRule.size() == 79 && kSingleRule.size() == 79);

constexpr std::uint8_t kAppend = 2;

// Opening the user file itself as the log would cut it at a Ctrl-Z near its
// end and add text after its records: such a log is refused untouched.
bool LogIsTheUserFile() { return platform::Sys().files->SameFile(LogFileName, userfile::kUserFileName); }

}  // namespace

void OpenChangeLog() {
  recfile::TextFile& log = ChangeLog();
  log.Create();
  errtrap::KeepErrorLogOff(LogFileName, "the change log");
  if (LogIsTheUserFile()) {
    log.IoStatus = platform::dos::kAccessDenied;
  } else {
    log.Open(LogFileName, kAppend);
  }
  // Retries that a termination request cut short are no failure to report.
  if (log.IoStatus != 0) EndIfTerminationRequested();
  log.ReportError("Whoops!  An error occurred opening " + LogFileName + "!");
  ChangeLogOpen = true;
  WriteLogHeader();
}

void WriteLogHeader() {
  recfile::TextFile& log = ChangeLog();
  log.WriteLine("");
  const ShortString date = support::DateText();  // the date first, then the time
  const ShortString time = support::TimeOfDayText();
  log.WriteLine(date + "     " + time + "     ");
  log.WriteLine(kDoubleRule);
}

void WriteChangeLine() { ChangeLog().WriteLine(ChangeWords); }

void WriteLogSummary() {
  recfile::TextFile& log = ChangeLog();
  const ShortString& old_text = OldLevelText;
  const ShortString& new_text = NewLevelText;
  log.WriteLine(kSingleRule);
  if (ChangedCount == 0) log.WriteLine("No users were " + DirectionWord() + "!");
  if (ChangedCount == 1) {
    log.WriteLine(DecimalText(ChangedCount) + " user was " + DirectionWord() + " from Level " +
                  old_text + " to Level " + new_text + " Security!");
  } else {
    log.WriteLine(DecimalText(ChangedCount) + " users were " + DirectionWord() + " from Level " +
                  old_text + " to " + new_text + " Security!");
  }
  log.WriteLine("     Run Time: " + RunTimeDisplay(RunTimeText));
  log.WriteLine(kSingleRule);
}

void CloseChangeLog() {
  recfile::TextFile& log = ChangeLog();
  // Durable before the run reports its end; a failure here, as any of the
  // log's, is not reported.
  log.MakeDurable();
  log.Close();
  log.Destroy();
  ChangeLogOpen = false;
}

}  // namespace kestran::driver
