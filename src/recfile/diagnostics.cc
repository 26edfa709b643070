// The block that every engine object prints at creation while DEBUG is set.
#include <string>

#include "dosrt/short_string.h"
#include "platform/services.h"
#include "recfile/buffer_sizing.h"
#include "screen/console.h"
#include "screen/frames.h"

namespace kestran::recfile {

namespace {

// Each label is 36 characters wide, so the numbers line up in column 37.
constexpr std::string_view kMaxSizeLabel = "Maximum size of buffersize is:      ";
constexpr std::string_view kRecordLengthLabel = "Calculated Record length is:        ";
constexpr std::string_view kRequestedLabel = "No. of records requested to load:   ";
constexpr std::string_view kLoadedLabel = "Maximum records loaded into buffer: ";
// Rewording a label means padding it to 36 characters again, or the build stops here.
static_assert(kMaxSizeLabel.size() == 36 && kRecordLengthLabel.size() == 36 &&
              kRequestedLabel.size() == 36 && kLoadedLabel.size() == 36);

constexpr int kDiagnosticsWaitMs = 500;

void WriteNumberLine(std::string_view label, std::int32_t value) {
  std::string digits = std::to_string(value);
  screen::ConsoleWriteLine(dosrt::ShortString(label) + std::string_view(digits));
}

}  // namespace

// Unset and set to an empty string both count as off; any other text, even "0", counts as on.
bool DebugWanted() {
  auto value = platform::Sys().environment->Get("DEBUG");
  return value.has_value() && !value->empty();
}

void ShowDiagnosticsBlock(std::string_view label, std::int32_t max_bytes,
                          std::int32_t record_length, std::int32_t capacity) {
  screen::ConsoleWriteLine();
  screen::ConsoleWriteLine(dosrt::ShortString("< K_RF Memory Allocation Diagnostics: ") +
                             label + " >");
  screen::ConsoleWriteLine();
  WriteNumberLine(kMaxSizeLabel, max_bytes);
  WriteNumberLine(kRecordLengthLabel, record_length);
  WriteNumberLine(kRequestedLabel, max_bytes / record_length);
  WriteNumberLine(kLoadedLabel, capacity);
  screen::ConsoleWriteLine();
}

void ShowCreationDiagnostics(std::string_view label, std::int32_t max_bytes,
                             std::int32_t record_length, std::int32_t capacity) {
  if (!DebugWanted()) return;
  ShowDiagnosticsBlock(label, max_bytes, record_length, capacity);
  screen::WaitMilliseconds(kDiagnosticsWaitMs);
}

}  // namespace kestran::recfile
