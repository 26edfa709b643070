#include "recfile/text_file.h"

#include "platform/services.h"
#include "recfile/buffer_sizing.h"
#include "recfile/engine_settings.h"
#include "recfile/io_error_report.h"
#include "recfile/retry.h"

namespace kestran::recfile {

namespace {

constexpr std::size_t kFileNameLength = 79;
constexpr std::int32_t kNoUsableBuffer = 8;  // insufficient memory
constexpr int kFileNotFound = 2;
constexpr int kRetryWaitMs = 500;
constexpr std::uint8_t kModeRead = 0;
constexpr std::uint8_t kModeWrite = 1;

}  // namespace

void TextFile::Create() {
  // Unlike a record file, no 64 KB adjustment: the setting is taken as it is.
  MaxBytes = MaxBufferSize;
  Source = BufferSource;
  IoStatus = 0;
  RecordLength = 1;
  Buffer = nullptr;
  BufferGrant grant = TakeBuffer(Source, MaxBytes, RecordLength);
  Capacity = grant.capacity;
  Buffer = grant.buffer;
  IoStatus = grant.status;
  LoadedCount = 0;
  CurrentIndex = 0;
  ShowCreationDiagnostics(" Text Debug", MaxBytes, RecordLength, Capacity);
}

void TextFile::Destroy() { IoStatus = ReleaseBuffer(Source, Buffer); }

int TextFile::OpenAttempt() {
  if (Mode == kModeRead) return LogChannel.Reset();
  if (Mode == kModeWrite) return LogChannel.Rewrite();
  int code = LogChannel.Append();
  if (code == kFileNotFound) code = LogChannel.Rewrite();
  return code;
}

void TextFile::Open(const ShortString& name, std::uint8_t mode, std::uint8_t /*open_mode*/) {
  if (Capacity == 0) ReportError("INIT for this file reported bad return code");
  // No buffer to collect lines in: the log is not opened at all.
  if (Capacity <= 0 || Buffer == nullptr) {
    IoStatus = kNoUsableBuffer;
    OpenStatus = IoStatus;
    return;
  }
  Mode = mode;
  CurrentIndex = 0;
  LoadedCount = 0;
  LogChannel.Assign(name.CutTo(kFileNameLength));
  LogChannel.SetBuffer(Buffer, static_cast<std::uint16_t>(Capacity));
  // The channel opens in its own fixed modes, whatever the open-mode byte.
  OpenStarted = TimeOfDaySeconds();
  for (;;) {
    IoStatus = OpenAttempt();
    OpenStatus = IoStatus;
    auto code = static_cast<std::int16_t>(OpenStatus);
    if (IsRetryable(code)) platform::Sys().clock->Sleep(kRetryWaitMs);
    if (!IsRetryable(code) || TimedOut(OpenStarted, RetryTimeoutSeconds)) return;
  }
}

void TextFile::WriteLine(std::string_view text) { IoStatus = LogChannel.WriteLine(text); }

void TextFile::Close() { IoStatus = LogChannel.Close(); }

void TextFile::ShowDiagnostics(std::string_view label) {
  ShowDiagnosticsBlock(label, MaxBytes, RecordLength, Capacity);
}

void TextFile::ReportError(std::string_view message) { ReportIoError(IoStatus, message); }

}  // namespace kestran::recfile
