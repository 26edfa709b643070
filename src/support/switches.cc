#include "support/switches.h"

#include <algorithm>
#include <limits>
#include <string>

#include "dosrt/command_tail.h"
#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "dosrt/text_channel.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "support/switch_steps.h"

namespace kestran::support {

namespace {

ShortString command_line;

bool IsSwitchStart(unsigned char c) { return c == ' ' || c == '-' || c == '/'; }
bool IsValueSeparator(unsigned char c) { return c == ':' || c == '='; }
bool IsQuote(unsigned char c) { return c == '"' || c == '\''; }
bool IsPresenceFollower(unsigned char c) {
  return IsSwitchStart(c) || IsQuote(c) || IsValueSeparator(c);
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decimal digits up to the largest signed 32-bit value; false on anything
// else. The magnitude is checked as it grows, so no digit count overflows.
bool ParseDecimal(std::string_view digits, std::uint32_t& value) {
  constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (digits.empty()) return false;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > kLargest) return false;
  }
  value = static_cast<std::uint32_t>(magnitude);
  return true;
}

// Hexadecimal digits taken as a 32-bit pattern: at most 8 significant ones,
// leading zeros not counted.
bool ParseHexadecimal(std::string_view digits, std::uint32_t& value) {
  if (digits.empty()) return false;
  std::uint32_t pattern = 0;
  int significant = 0;
  for (char c : digits) {
    int digit = DigitValue(c);
    if (digit < 0) return false;
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 8) return false;
    pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
  }
  value = pattern;
  return true;
}

// An optional sign, then decimal digits or "$" and hexadecimal digits, the
// whole text used; false for anything else (empty, a lone sign or "$",
// characters left over, too large).
bool ParseNumber(std::string_view text, std::int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint32_t pattern = 0;
  bool valid = (!text.empty() && text[0] == '$') ? ParseHexadecimal(text.substr(1), pattern)
                                                 : ParseDecimal(text, pattern);
  if (!valid) return false;
  // Negating the pattern in unsigned arithmetic: "-$80000000" stays itself.
  if (negative) pattern = 0u - pattern;
  value = static_cast<std::int32_t>(pattern);
  return true;
}

// The name as the grammar matches it: "-" counts as "/", letters in any case.
bool SameSwitchName(std::string_view typed, std::string_view name) {
  if (typed.size() != name.size()) return false;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char a = typed[i] == '-' ? '/' : UpperCase(typed[i]);
    const char b = name[i] == '-' ? '/' : UpperCase(name[i]);
    if (a != b) return false;
  }
  return true;
}

// A tab, a stray CR or any other control byte at the end of a line of the
// switch file would become part of the last switch's value.
std::string_view WithoutTrailingControls(std::string_view line) {
  while (!line.empty() && (static_cast<unsigned char>(line.back()) < 32 || line.back() == 127)) {
    line.remove_suffix(1);
  }
  return line;
}

// At most this much of what a switch file loses is named on standard error.
constexpr std::size_t kDroppedShown = 100;
// Once the command line is full, nothing more of the file can count: it is
// read on only for the words that name what it drops, and never further
// than this many lines (a device such as /dev/zero never ends).
constexpr int kLinesReadWhenFull = 1000;

// What did not fit, as it would have followed, its leading blanks left out
// (a blank that fell at the cut is not worth naming), kept only as far as
// the words show it: one character more says that more followed.
struct Dropped {
  std::string text;
  int lines_after_full = 0;

  void Add(std::string_view piece) {
    if (text.empty()) {
      const std::size_t first = piece.find_first_not_of(' ');
      piece.remove_prefix(first == std::string_view::npos ? piece.size() : first);
    }
    text.append(piece.substr(0, std::min(piece.size(), kDroppedShown + 1 - text.size())));
  }
  bool Enough() const { return text.size() > kDroppedShown || lines_after_full >= kLinesReadWhenFull; }
};

void NoteDropped(std::string_view file_name, std::string_view dropped) {
  std::string shown(dropped.substr(0, kDroppedShown));
  if (dropped.size() > kDroppedShown) shown += "...";
  dosrt::NoteTrouble(std::string(file_name) + ": did not fit into the 255 characters of the command line, dropped \"" +
                        shown + "\"");
}

// A termination request while the file is read (a FIFO that nobody writes,
// a device that never ends) ends the run as a request, not as a failed read.
void EndIfTerminationRequested() {
  const int signal_number = dosrt::PendingTermination();
  if (signal_number == 0) return;
  dosrt::NoteEndCause(std::string("stopped by ") + dosrt::TerminationName(signal_number) + " before the scan");
  dosrt::Halt(platform::exit_code::kSignalBase + signal_number);
}

// A failure once the file is open is fatal: the switches would be half read.
void CheckRead(int code) {
  if (code == 0) return;
  EndIfTerminationRequested();
  dosrt::RunError(code);
}

}  // namespace

void ResetCommandLine() { command_line = {}; }

void SetCommandLine(std::string_view text) { command_line = ShortString(text); }

const ShortString& CommandLine() { return command_line; }

void LoadCommandLine() {
  // The tail is held to the capacity of the counted text; the 127 characters
  // of the DOS program segment prefix do not bind the arguments here.
  command_line = ShortString(dosrt::FormCommandTail(platform::Sys().arguments));
  ShortString name = SwitchText("/CmdLine");
  if (!name.empty()) ReadSwitchFile(name);
}

void ReadSwitchFile(std::string_view name) {
  dosrt::TextChannel file;
  file.Assign(name);
  // A switch file that cannot be opened is simply not there.
  if (file.Reset() != 0) return;
  Dropped dropped;
  while (!dropped.Enough()) {
    if (command_line.size() == ShortString::kCapacity) ++dropped.lines_after_full;
    bool at_end = false;
    CheckRead(file.Eof(at_end));
    if (at_end) break;
    ShortString line;
    CheckRead(file.ReadLine(line));
    std::string piece(1, ' ');
    piece += WithoutTrailingControls(line.view());
    const std::size_t room = ShortString::kCapacity - command_line.size();
    if (piece.size() > room) dropped.Add(std::string_view(piece).substr(room));
    command_line += piece;
  }
  if (int code = file.Close()) dosrt::RunError(code);
  if (!dropped.text.empty()) NoteDropped(name, dropped.text);
}

ShortString TrimSpaces(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return ShortString();
  std::size_t last = text.find_last_not_of(' ');
  return ShortString(text.substr(first, last - first + 1));
}

ShortString UpperCaseText(std::string_view text) {
  std::string upper(text.substr(0, ShortString::kCapacity));
  for (char& c : upper) c = UpperCase(c);
  return ShortString(upper);
}

std::uint16_t FindSwitch(std::string_view name, bool want_value) {
  // A name longer than the line cannot occur in it.
  if (command_line.empty() || name.empty() || name.size() > command_line.size()) return 0;
  // The working copy: "-" counts as "/", letters in upper case.
  std::string work(command_line.view());
  for (char& c : work) c = (c == '-') ? '/' : UpperCase(c);
  ShortString wanted = UpperCaseText(name);
  std::string_view needle = wanted.view();

  std::size_t last = 0;  // 1-based position of the last occurrence seen
  for (;;) {
    std::size_t found = work.find(needle, last);  // from position last + 1
    if (found == std::string::npos) return static_cast<std::uint16_t>(last);
    std::size_t p = found + 1;
    std::size_t e = p + needle.size() - 1;
    if (e == work.size()) return static_cast<std::uint16_t>(p);
    auto follower = static_cast<unsigned char>(work[e]);  // W[e + 1]
    if (want_value ? IsValueSeparator(follower) : IsSwitchStart(follower)) {
      return static_cast<std::uint16_t>(p);
    }
    last = p;  // overlapping occurrences are seen
  }
}

ShortString ExtractSwitchValue(std::uint16_t position) {
  std::size_t q = position;
  std::size_t end = command_line.size();
  if (q == 0 || q > end) return ShortString();
  if (IsSwitchStart(command_line.At(q))) return ShortString();
  if (IsValueSeparator(command_line.At(q))) ++q;

  ShortString value;
  bool quoted = false;
  for (std::size_t i = q; i <= end; ++i) {
    unsigned char c = command_line.At(i);
    if (IsQuote(c)) {
      quoted = !quoted;
    } else {
      value += static_cast<char>(c);
    }
    if (i < end && !quoted && IsSwitchStart(command_line.At(i + 1))) break;
  }
  return value;
}

bool SwitchPresent(std::string_view name) {
  std::uint16_t p = FindSwitch(name, false);
  if (p == 0) return false;
  std::size_t q = p + name.size();
  if (q - 1 == command_line.size()) return true;
  return IsPresenceFollower(command_line.At(q));
}

bool SwitchHasValue(std::string_view name) {
  std::uint16_t p = FindSwitch(name, true);
  if (p == 0) return false;
  std::size_t q = p + name.size();
  return q <= command_line.size() && IsValueSeparator(command_line.At(q));
}

ShortString SwitchText(std::string_view name) {
  std::uint16_t p = FindSwitch(name, true);
  if (p == 0) return ShortString();
  return ExtractSwitchValue(static_cast<std::uint16_t>(p + name.size()));
}

NumberForm SwitchNumberForm(std::string_view name, std::int32_t& value) {
  value = 0;
  std::uint16_t p = FindSwitch(name, true);
  if (p == 0) return NumberForm::kAbsent;
  ShortString text = TrimSpaces(ExtractSwitchValue(static_cast<std::uint16_t>(p + name.size())));
  if (ParseNumber(text.view(), value)) return NumberForm::kNumber;
  value = 0;
  return NumberForm::kNotANumber;
}

bool FindBlankBeforeNumber(std::string_view name, BlankBeforeNumber& found) {
  const std::string_view line = command_line.view();
  for (std::size_t at = 0; at + name.size() < line.size(); ++at) {
    // A switch of its own, at the start of a word, and a blank after it.
    if ((at > 0 && line[at - 1] != ' ') || line[at + name.size()] != ' ') continue;
    const std::string_view typed = line.substr(at, name.size());
    if (!SameSwitchName(typed, name)) continue;
    const std::size_t start = line.find_first_not_of(' ', at + name.size());
    if (start == std::string_view::npos) return false;
    const std::string_view word = line.substr(start, line.find(' ', start) - start);
    std::int32_t value = 0;
    if (!ParseNumber(word, value)) continue;
    found.typed = ShortString(typed);
    found.number = ShortString(word);
    found.position = static_cast<std::uint16_t>(at + 1);
    return true;
  }
  return false;
}

std::int32_t SwitchNumber(std::string_view name) {
  std::int32_t value = 0;
  SwitchNumberForm(name, value);
  return value;
}

}  // namespace kestran::support
