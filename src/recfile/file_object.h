#pragma once
// What both kinds of the engine's file object hold and do alike: the
// buffer, its counters and the status, the release of the buffer (slot 0),
// the diagnostics block and the error report.
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/file_result.h"
#include "platform/result_codes.h"

namespace kestran::recfile {

// The status of an object that Open refuses for want of a usable buffer.
constexpr std::int32_t kNoUsableBuffer = platform::dos::kInsufficientMemory;

class FileObject {
 public:
  virtual ~FileObject() = default;
  // Slot 0: releases the buffer; sets IoStatus.
  virtual void Destroy();

  void ShowDiagnostics(std::string_view label);
  // Returns when IoStatus is 0; otherwise the framed report, the alarm, and
  // the end of the program with the status as exit code.
  void ReportError(std::string_view message);

  std::int32_t IoStatus = 0;
  // The result of the last failed file call behind IoStatus: its code and
  // the system's words, kept whatever calls follow (a lock's release, a
  // close) until another fails.
  platform::FileResult IoReason;
  // IoStatus := the result's code; a failure is kept as the last one.
  void TakeResult(platform::FileResult result) {
    IoStatus = result.code();
    if (!result.ok()) IoReason = std::move(result);
  }
  std::uint8_t Source = 0;
  std::int32_t MaxBytes = 0;
  std::uint16_t LoadedCount = 0;
  std::int32_t CurrentIndex = 0;
  std::int32_t Capacity = 0;
  std::uint8_t* Buffer = nullptr;
  std::int32_t RecordLength;

 protected:
  explicit FileObject(std::int32_t record_length) : RecordLength(record_length) {}

  // Creation's last steps: the buffer taken, its counters cleared, the
  // block shown under DEBUG.
  void TakeBufferIn(std::string_view label);
  // Open's first step. With no room found at creation the report ends the
  // program; an object that still has no room for a record or no buffer to
  // hold one is refused (false, IoStatus 8) and never opened, so no access
  // operation can run on it.
  bool AdmitToOpen();
};

}  // namespace kestran::recfile
