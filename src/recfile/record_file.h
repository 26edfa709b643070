#pragma once
// A file of fixed-size records read forward through one large buffer and
// rewritten record by record in place.
#include <cstdint>
#include <string_view>

#include "platform/short_string.h"

namespace kestran::recfile {

using platform::ShortString;

struct DataFileControl {
  int handle = -1;
  bool open = false;
  std::uint16_t record_size = 0;  // low 16 bits of RecordLength
  ShortString name;               // cut to 79
};

class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Slot 0: releases the buffer; sets IoStatus.
  virtual void Destroy();

  void Create(std::int32_t record_length);
  void Open(const ShortString& name, bool create, std::uint8_t open_mode);
  std::int32_t RecordCount();
  void ReadNext(void* record);
  bool AtEnd();
  void WriteCurrent(const void* record);
  void Close();
  void ShowDiagnostics(std::string_view label);
  // Returns when IoStatus is 0; otherwise the framed report, the alarm, and
  // the end of the program with the status as exit code.
  void ReportError(std::string_view message);

  std::int32_t IoStatus = 0;
  std::uint8_t Source = 0;
  std::int32_t MaxBytes = 0;
  std::uint16_t LoadedCount = 0;
  std::int32_t CurrentIndex = 0;
  std::int32_t Capacity = 0;
  std::uint8_t* Buffer = nullptr;
  std::int32_t RecordLength = 0;
  DataFileControl DataFile;

 protected:
  void Refill();
  // The file's position in bytes has reached its size (checked steps).
  bool AtFileEnd() const;
  // One attempt of a refill (sets LoadedCount) and of a record write.
  int ReadLoad();
  int WriteRecord(const void* record);
};

}  // namespace kestran::recfile
