#include "driver/change_log.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dosrt/failure_note.h"
#include "driver/change_line.h"
#include "driver/direction_word.h"
#include "driver/failure_words.h"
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

using dosrt::ShortString;

namespace {

constexpr std::string_view kDoubleRule =
    "===============================================================================";
constexpr std::string_view kSingleRule =
    "-------------------------------------------------------------------------------";
static_assert(kDoubleRule.size() == 79 && kSingleRule.size() == 79);

constexpr std::uint8_t kAppend = 2;

// Opening the user file itself as the log would cut it at a Ctrl-Z near its
// end and add text after its records: such a log is refused untouched.
bool LogIsTheUserFile() { return platform::Sys().files->SameFile(settings.LogFileName, userfile::kUserFileName); }

// The parts of a block, as the text channel counts what it loses.
constexpr int kHeaderPart = 0;
constexpr int kChangesPart = 1;
constexpr int kSummaryPart = 2;

// For a count of 1 the words in `one` stand alone, without a number: the caller decides whether it
// reads "change" or "1 change".
std::string CountWords(std::uint32_t count, std::string_view one, std::string_view many) {
  return count == 1 ? std::string(one) : DecimalText(static_cast<std::int32_t>(count)).str() + " " + std::string(many);
}

// "its header, the last 190 changes and its summary"
std::string LostWords(const dosrt::TextChannel& channel) {
  std::vector<std::string> parts;
  if (channel.LinesLost(kHeaderPart) > 0) parts.emplace_back("its header");
  if (std::uint32_t lost = channel.LinesLost(kChangesPart); lost > 0) {
    if (lost > 1 && lost == static_cast<std::uint32_t>(counters.ChangedCount)) {
      parts.push_back("all " + CountWords(lost, "", "changes"));
    } else if (channel.LostToTheEnd()) {
      parts.push_back("the last " + CountWords(lost, "change", "changes"));
    } else {
      parts.push_back(CountWords(lost, "1 change", "changes"));
    }
  }
  if (channel.LinesLost(kSummaryPart) > 0) parts.emplace_back("its summary");
  std::string words;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) words += i + 1 == parts.size() ? " and " : ", ";
    words += parts[i];
  }
  return words;
}

void NoteLostLines(const dosrt::TextChannel& channel) {
  if (!channel.AnyLost()) return;
  std::string words = LostWords(channel);
  dosrt::NoteTrouble(settings.LogFileName.str() + ": " + std::string(channel.LossReason()) +
                        (words.empty() ? std::string() : "; the log misses " + words));
}

void WriteSummaryLines() {
  recfile::TextFile& log = ChangeLog();
  const ShortString& old_text = settings.OldLevelText;
  const ShortString& new_text = settings.NewLevelText;
  log.WriteLine(kSingleRule);
  if (counters.ChangedCount == 0) log.WriteLine("No users were " + DirectionWord() + "!");
  if (counters.ChangedCount == 1) {
    log.WriteLine(DecimalText(counters.ChangedCount) + " user was " + DirectionWord() + " from Level " +
                  old_text + " to Level " + new_text + " Security!");
  } else {
    log.WriteLine(DecimalText(counters.ChangedCount) + " users were " + DirectionWord() + " from Level " +
                  old_text + " to " + new_text + " Security!");
  }
  log.WriteLine("     Run Time: " + RunTimeDisplay(counters.RunTimeText));
  log.WriteLine(kSingleRule);
}

}  // namespace

void OpenChangeLog() {
  recfile::TextFile& log = ChangeLog();
  log.Create();
  errtrap::KeepErrorLogOff(settings.LogFileName, "the change log");
  const bool is_the_user_file = LogIsTheUserFile();
  if (is_the_user_file) {
    log.IoStatus = platform::dos::kAccessDenied;
  } else {
    log.Open(settings.LogFileName, kAppend);
  }
  // Retries that a termination request cut short are no failure to report.
  if (log.IoStatus != 0) EndIfTerminationRequested();
  if (is_the_user_file) {
    dosrt::NoteEndCause(settings.LogFileName.str() + ": cannot open for appending: it is the user file " +
                           std::string(userfile::kUserFileName));
  } else if (log.IoStatus != 0) {
    NoteFileFailure(settings.LogFileName, "cannot open for appending", log.IoStatus, log.IoReason);
  }
  log.ReportError("Whoops!  An error occurred opening " + settings.LogFileName + "!");
  counters.ChangeLogOpen = true;
  WriteLogHeader();
}

void WriteLogHeader() {
  recfile::TextFile& log = ChangeLog();
  log.WriteLine("");
  const ShortString date = support::DateText();  // the date first, then the time
  const ShortString time = support::TimeOfDayText();
  log.WriteLine(date + "     " + time + "     ");
  log.WriteLine(kDoubleRule);
  // Begun only after the rule, so that the three header lines count in the header part even while
  // they still sit in the buffer.
  log.LogChannel.BeginPart(kChangesPart);
}

namespace {

// A name may hold any byte, ESC and BEL among them: in the log each control
// byte (below 32, and 127) is written as this, so that a log read at a
// terminal (iconv -f CP437 -t UTF-8 KESTRAN.LOG) plays no escape sequence.
// The log's own CR LF and closing Ctrl-Z are no part of a name.
constexpr char kControlStandIn = '?';

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// The text itself when it holds no control byte (a change's name, nearly
// always), else a copy in `room` with the stand-in for each.
// Whether any of eight bytes is below 32 or 127: the bytes of 128 and over
// stand out of both tests.
bool ControlIn(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const std::uint64_t del = word ^ (kOnes * 127);
  return (((word - kOnes * 32) & ~word) | ((del - kOnes) & ~del)) & kHighs;
}

// Eight bytes at a time, the last word overlapping the one before it: a
// name is looked at once per change.
bool HoldsAControlByte(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (IsControl(bytes[i])) return true;
    }
    return false;
  }
  for (std::size_t at = 0;; at += 8) {
    if (at + 8 > n) at = n - 8;
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    if (ControlIn(word)) return true;
    if (at + 8 == n) return false;
  }
}

std::string_view Visible(std::string_view text, char (&room)[dosrt::ShortString::kCapacity]) {
  if (!HoldsAControlByte(text)) [[likely]] return text;
  const std::size_t n = std::min(text.size(), sizeof room);
  std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), room,
                 [](char c) { return IsControl(c) ? kControlStandIn : c; });
  return {room, n};
}

}  // namespace

void WriteChangeLine(std::string_view name) {
  // The words go into the log's buffer as they are, without a copy of their
  // own unless the name holds a control byte.
  const ChangeWordsParts words = ChangeWordsOf(name);
  char room[dosrt::ShortString::kCapacity];
  ChangeLog().WriteLine(Visible(words.name, room), words.tail);
}

void WriteLogLine(std::string_view line) {
  char room[dosrt::ShortString::kCapacity];
  ChangeLog().WriteLine(Visible(line, room));
}

void WriteNotDurableLine() {
  // With no change made there is none the disk may lack.
  if (counters.UserFileSync.status == 0 || counters.UserFileSync.logged || counters.ChangedCount == 0) return;
  counters.UserFileSync.logged = true;
  ChangeLog().WriteLine("The changes above may not all have reached the disk (" +
                        ReasonWords(counters.UserFileSync.status, counters.UserFileSync.reason) + ").");
}

void WriteLogSummary() {
  // The part begins before the durability line, so losing that line counts as losing the summary,
  // not a change.
  ChangeLog().LogChannel.BeginPart(kSummaryPart);
  WriteNotDurableLine();
  WriteSummaryLines();
}

void WriteStoppedSummary(int run_time_error) {
  WriteStoppedSummaryFor(run_time_error != 0 ? "run-time error " + DecimalText(run_time_error).str() : std::string());
}

void WriteStoppedSummaryFor(std::string_view why) {
  recfile::TextFile& log = ChangeLog();
  log.LogChannel.BeginPart(kSummaryPart);
  WriteNotDurableLine();
  if (counters.ScanUnderWay) {
    std::string line = "Stopped after " + DecimalText(counters.RecordIndex).str() + " of " + DecimalText(counters.UserCount).str() +
                       " users";
    if (!why.empty()) line += ": " + std::string(why);
    log.WriteLine(line + ".");
  } else {
    log.WriteLine("Stopped before the scan.");
  }
  WriteSummaryLines();
}

void CloseChangeLog() {
  recfile::TextFile& log = ChangeLog();
  // Durable before the run reports its end. A failure here, as any of the
  // log's, changes nothing of the run; standard error tells it.
  log.MakeDurable();
  if (log.IoStatus != 0 && !log.LogChannel.AnyLost()) {
    dosrt::NoteTrouble(FileFailureWords(settings.LogFileName, "cannot make the log durable", log.IoStatus, log.IoReason));
  }
  log.Close();
  NoteLostLines(log.LogChannel);
  log.Destroy();
  counters.ChangeLogOpen = false;
}

}  // namespace kestran::driver
