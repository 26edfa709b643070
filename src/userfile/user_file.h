#pragma once
// The board's user file as the engine reads it: a record file whose records
// are user records.
#include <cstdint>
#include <string_view>

#include "recfile/record_file.h"
#include "userfile/user_record.h"

namespace kestran::userfile {

// In the current directory; found, opened and guarded under this one name.
inline constexpr std::string_view kUserFileName = "OVUSERS.DAT";

class UserFile : public recfile::RecordFile {
 public:
  // A record file of 315-byte user records.
  void Create();
  // The current user gets `level`: the level's two bytes alone go back, in
  // one write (WriteCurrentPart), so a board's writes to the user's other
  // fields survive.
  WriteBack WriteLevel(std::int16_t level) {
    const LevelBytes bytes(level);
    return WriteCurrentPart(kSecurityLevelOffset, sizeof bytes.bytes, bytes.bytes);
  }
  // The same for a write-back that HoldsTheLevel says is held.
  bool HoldsTheLevel() const { return HoldsTheWriteBack(kSecurityLevelOffset, 2); }
  void HoldLevel(std::int16_t level) {
    const LevelBytes bytes(level);
    HoldCurrentPart(kSecurityLevelOffset, sizeof bytes.bytes, bytes.bytes);
  }

 private:
  struct LevelBytes {
    explicit LevelBytes(std::int16_t level) {
      const auto value = static_cast<std::uint16_t>(level);
      bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
      bytes[1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::uint8_t bytes[2];
  };
};

}  // namespace kestran::userfile
