#pragma once
// The board's user file as the engine reads it: a record file whose records
// are user records.
#include "recfile/record_file.h"

namespace kestran::userfile {

class UserFile : public recfile::RecordFile {
 public:
  // A record file of 315-byte user records.
  void Create();
};

}  // namespace kestran::userfile
