#include "recfile/text_file.h"

#include "platform/result_codes.h"
#include "recfile/engine_settings.h"
#include "recfile/retry.h"

namespace kestran::recfile {

namespace {

constexpr std::uint8_t kModeRead = 0;
constexpr std::uint8_t kModeWrite = 1;

// A write of the log's buffer that meets a retryable refusal is retried as
// any transfer is, for the time-out; what still fails then is the log's
// loss, not the run's end.
platform::FileResult RetryLogWrite(platform::FileResult failure, platform::FileResult (*attempt)(void*),
                                   void* context) {
  if (!WorthWaiting(failure)) return failure;
  return KeepTrying(Attempt([attempt, context] { return attempt(context); }), false, TimeOfDaySeconds(),
                    std::move(failure));
}

}  // namespace

void TextFile::Create() {
  // Unlike a record file, no 64 KB adjustment: the setting is taken as it is.
  MaxBytes = engine.MaxBufferSize;
  Source = engine.BufferSource;
  IoStatus = 0;
  RecordLength = 1;
  Buffer = nullptr;
  TakeBufferIn(" Text Debug");
}

platform::FileResult TextFile::OpenAttempt() {
  int code = Mode == kModeRead ? LogChannel.Reset() : Mode == kModeWrite ? LogChannel.Rewrite() : OpenToAppend();
  return code == 0 ? platform::FileResult() : FailureOf(code);
}

int TextFile::OpenToAppend() {
  int code = LogChannel.Append();
  // A missing file is created; so is the missing target of a link, which
  // the open reports as a fault of the path. Where the path itself is
  // missing, the create fails with that same code. The new file is then
  // opened as an existing one, so that it is appended to as well.
  if (code == platform::dos::kFileNotFound || code == platform::dos::kPathNotFound) {
    code = LogChannel.Rewrite();
    if (code == 0) code = LogChannel.Append();
  }
  return code;
}

void TextFile::Open(const ShortString& name, std::uint8_t mode) {
  if (!AdmitToOpen()) {
    OpenStatus = IoStatus;
    return;
  }
  Mode = mode;
  CurrentIndex = 0;
  LoadedCount = 0;
  LogChannel.Assign(name);
  LogChannel.SetBuffer(Buffer, static_cast<std::uint16_t>(Capacity));
  LogChannel.SetRetry(RetryLogWrite);
  LogChannel.KeepLinesApart();
  OpenStarted = TimeOfDaySeconds();
  WaitsAreFor(LogChannel.name());
  platform::FileResult opened = RetryLoop(
      [this] {
        platform::FileResult attempt = OpenAttempt();
        OpenStatus = attempt.code();
        return attempt;
      },
      false, OpenStarted);
  IoStatus = opened.code();
  if (!opened.ok()) IoReason = std::move(opened);
}

// Each may write out the buffer, and wait.
void TextFile::WriteLine(std::string_view text) {
  WaitsAreFor(LogChannel.name());
  Keep(LogChannel.WriteLine(text));
}

void TextFile::WriteOut() {
  WaitsAreFor(LogChannel.name());
  Keep(LogChannel.WriteOut());
}

void TextFile::MakeDurable() {
  WaitsAreFor(LogChannel.name());
  Keep(LogChannel.Sync());
}

void TextFile::Close() {
  WaitsAreFor(LogChannel.name());
  Keep(LogChannel.Close());
}

}  // namespace kestran::recfile
