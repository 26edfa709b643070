#pragma once
// The board's user file as the engine reads it: a record file whose records
// are user records.
#include <string_view>

#include "recfile/record_file.h"

namespace kestran::userfile {

// In the current directory; found, opened and guarded under this one name.
inline constexpr std::string_view kUserFileName = "OVUSERS.DAT";

class UserFile : public recfile::RecordFile {
 public:
  // A record file of 315-byte user records.
  void Create();
};

}  // namespace kestran::userfile
