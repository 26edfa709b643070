#pragma once
// User files for end-to-end tests, and what a run should make of them.
#include <cstdint>
#include <string>
#include <vector>

namespace kestran::e2e {

constexpr int kRecord = 315;
constexpr int kLevelAt = 114;

inline std::int16_t LevelOf(const std::string& file, std::size_t record) {
  auto lo = static_cast<std::uint8_t>(file[record * kRecord + kLevelAt]);
  auto hi = static_cast<std::uint8_t>(file[record * kRecord + kLevelAt + 1]);
  return static_cast<std::int16_t>(lo | hi << 8);
}

inline std::string NameOf(const std::string& file, std::size_t record) {
  auto length = static_cast<std::uint8_t>(file[record * kRecord]);
  return file.substr(record * kRecord + 1, length);
}

// Every whole record of level `from` given level `to`; nothing else touched.
inline std::string Changed(std::string file, std::int16_t from, std::int16_t to) {
  for (std::size_t r = 0; (r + 1) * kRecord <= file.size(); ++r) {
    if (LevelOf(file, r) != from) continue;
    file[r * kRecord + kLevelAt] = static_cast<char>(static_cast<std::uint16_t>(to) & 0xFF);
    file[r * kRecord + kLevelAt + 1] = static_cast<char>(static_cast<std::uint16_t>(to) >> 8);
  }
  return file;
}

inline std::size_t CountLevel(const std::string& file, std::int16_t level) {
  std::size_t n = 0;
  for (std::size_t r = 0; (r + 1) * kRecord <= file.size(); ++r) n += LevelOf(file, r) == level;
  return n;
}

// Records with plain names and levels; the other bytes vary by record.
struct PlainUser {
  std::string name;
  std::int16_t level;
};

inline std::string PlainUserFile(const std::vector<PlainUser>& users) {
  std::string file;
  for (std::size_t r = 0; r < users.size(); ++r) {
    std::string record(kRecord, '\0');
    for (int i = 0; i < kRecord; ++i) record[i] = static_cast<char>((i * 11 + r * 17 + 3) & 0xFF);
    record[0] = static_cast<char>(users[r].name.size());
    record.replace(1, users[r].name.size(), users[r].name);
    record[kLevelAt] = static_cast<char>(static_cast<std::uint16_t>(users[r].level) & 0xFF);
    record[kLevelAt + 1] = static_cast<char>(static_cast<std::uint16_t>(users[r].level) >> 8);
    file += record;
  }
  return file;
}

// The lines of a CR LF text such as a log a run writes; a last line without
// its end is dropped.
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace kestran::e2e
