#include "recfile/io_error_report.h"

#include <string>

#include "dosrt/runtime.h"
#include "platform/services.h"
#include "recfile/io_error_texts.h"
#include "recfile/status_texts.h"
#include "screen/console.h"
#include "screen/frames.h"

namespace kestran::recfile {

namespace {

constexpr std::string_view kFrameLine = "------- An Unexpected IOError Has Occurred -------";
constexpr int kFieldWidth = 50;
static_assert(kFrameLine.size() == kFieldWidth);
constexpr int kReportWaitMs = 500;
constexpr int kLowTone = 1760;
constexpr int kHighTone = 3520;
constexpr std::size_t kMostCodeDigits = 5;

void WriteFrameLine() {
  screen::ConsoleHighVideo();
  screen::ConsoleWriteLine(kFrameLine);
  screen::ConsoleNormVideo();
}

void WriteCentred(std::string_view text) {
  auto trimmed = static_cast<std::int16_t>(TrimUpper(text).length());
  screen::ConsoleWrite(CentringIndent(trimmed));
  screen::ConsoleWriteLine(text);
}

// Three times over a rise, a fall, a rise and a fall: six of each.
void AlarmSweep() {
  platform::Speaker& speaker = *platform::Sys().speaker;
  // Even sweeps rise and odd ones fall in steps of 1 Hz, both end tones included, so each sweep
  // sets 1761 tones.
  for (int sweep = 0; sweep < 12; ++sweep) {
    if (sweep % 2 == 0) {
      for (int hertz = kLowTone; hertz <= kHighTone; ++hertz) speaker.Tone(hertz);
    } else {
      for (int hertz = kHighTone; hertz >= kLowTone; --hertz) speaker.Tone(hertz);
    }
  }
  speaker.Off();
}

}  // namespace

void ReportIoError(std::int32_t status, std::string_view message) {
  if (status == 0) return;
  screen::ConsoleWriteLine();
  WriteFrameLine();
  screen::ConsoleWriteLine();
  WriteCentred(message);
  WriteCentred(IoErrorText(status));
  screen::ConsoleWriteLine();
  WriteFrameLine();
  screen::ConsoleWriteLine();
  AlarmSweep();
  screen::WaitMilliseconds(kReportWaitMs);
  // The status's low 16 bits; the run time keeps the low byte of them.
  dosrt::Halt(static_cast<std::uint16_t>(status));
}

ShortString IoErrorText(std::int32_t code) {
  // The limit counts a minus sign too: -255 stays whole, while 123456 is shown as 12345.
  std::string digits = std::to_string(code).substr(0, kMostCodeDigits);
  ShortString text("(");
  text += digits;
  text += ") ";
  text += StatusText(static_cast<std::int16_t>(code));
  return text;
}

ShortString TrimUpper(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  ShortString upper;
  // Text beyond the ShortString's capacity is dropped, and only the letters a to z are changed.
  for (char c : text.substr(0, ShortString::kCapacity)) {
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return upper;
}

ShortString CentringIndent(std::int16_t length) {
  // A length of 48 still gets one blank on the left and 10 gets 20; from 49 on there is no indent.
  if (length > kFieldWidth - 2) return ShortString();
  int spaces = (kFieldWidth - length) / 2;
  // Only a length of -52 or less gets past the frame's width here.
  if (spaces > kFieldWidth) spaces = kFieldWidth;
  return ShortString(std::string(static_cast<std::size_t>(spaces), ' '));
}

}  // namespace kestran::recfile
