#pragma once
// One record of the board's user file: 315 bytes, no header before the first.
// The utility knows two fields; every other byte passes through untouched.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dosrt/short_string.h"

namespace kestran::userfile {

constexpr int kUserRecordLength = 315;
constexpr int kSecurityLevelOffset = 114;

struct UserRecord {
  std::uint8_t bytes[kUserRecordLength] = {};

  // The counted name at offset 0: as many characters as its length byte says.
  dosrt::ShortString Name() const { return dosrt::ShortString(NameView()); }
  std::string_view NameView() const { return NameViewOf(bytes); }
  // The 16-bit little-endian level at offset 114.
  std::int16_t SecurityLevel() const { return SecurityLevelOf(bytes); }
  void SetSecurityLevel(std::int16_t level) { SetSecurityLevelOf(bytes, level); }

  // The same fields of a record where it lies, in a file's buffer.
  static std::string_view NameViewOf(const std::uint8_t* record) {
    return {reinterpret_cast<const char*>(record + 1), record[0]};
  }
  static std::int16_t SecurityLevelOf(const std::uint8_t* record) {
    return static_cast<std::int16_t>(record[kSecurityLevelOffset] |
                                     record[kSecurityLevelOffset + 1] << 8);
  }
  static void SetSecurityLevelOf(std::uint8_t* record, std::int16_t level) {
    auto value = static_cast<std::uint16_t>(level);
    record[kSecurityLevelOffset] = static_cast<std::uint8_t>(value & 0xFF);
    record[kSecurityLevelOffset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void SetName(std::string_view name) {
    std::size_t n = name.size() < 255 ? name.size() : 255;
    bytes[0] = static_cast<std::uint8_t>(n);
    std::memcpy(bytes + 1, name.data(), n);
  }
};
static_assert(sizeof(UserRecord) == kUserRecordLength);

}  // namespace kestran::userfile
