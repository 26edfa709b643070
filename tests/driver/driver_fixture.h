#pragma once
// Runs the whole program in process on fakes and reads what it left: the
// exit code, the screen model and the files of its temporary directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/program.h"
#include "fakes/test_services.h"
#include "fakes/watching_keyboard.h"
#include "screen/screen.h"
#include "userfile/user_record.h"

namespace kestran::testing_driver {

struct User {
  std::string name;
  std::int16_t level;
};

// A record with the name and level and every other byte a pattern of the
// record's number, so a stray change to board data shows in a comparison.
inline std::string RecordBytes(const User& user, int number) {
  userfile::UserRecord record;
  for (int i = 0; i < userfile::kUserRecordLength; ++i) {
    record.bytes[i] = static_cast<std::uint8_t>((i * 7 + number * 13 + 1) & 0xFF);
  }
  record.SetName(user.name);
  record.SetSecurityLevel(user.level);
  return std::string(reinterpret_cast<const char*>(record.bytes), userfile::kUserRecordLength);
}

inline std::string UserFileBytes(const std::vector<User>& users) {
  std::string bytes;
  for (std::size_t i = 0; i < users.size(); ++i) bytes += RecordBytes(users[i], static_cast<int>(i));
  return bytes;
}

inline std::int16_t LevelAt(const std::string& file, int record) {
  const std::size_t at = static_cast<std::size_t>(record) * userfile::kUserRecordLength + userfile::kSecurityLevelOffset;
  auto lo = static_cast<std::uint8_t>(file[at]);
  auto hi = static_cast<std::uint8_t>(file[at + 1]);
  return static_cast<std::int16_t>(lo | hi << 8);
}

// Compares two user files record by record and names the first record that
// differs, rather than printing both files.
inline ::testing::AssertionResult SameRecords(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
  }
  std::size_t at = 0;
  while (actual[at] == expected[at]) ++at;
  const std::size_t length = userfile::kUserRecordLength;
  const int record = static_cast<int>(at / length);
  return ::testing::AssertionFailure() << "record " << record << " differs at byte " << at % length
                                       << " (level " << LevelAt(actual, record) << ", expected "
                                       << LevelAt(expected, record) << ")";
}

class DriverTest : public ::testing::Test {
 protected:
  fakes::TestServices sys;
  fakes::WatchingKeyboard watcher;

  // The closing wait calls `look` once, before its first key test.
  void AtClosingWait(std::function<void()> look) {
    watcher.at_first_look = std::move(look);
    sys.services.keyboard = &watcher;
  }

  int Run(std::vector<std::string> arguments) {
    sys.SetArguments(std::move(arguments));
    return driver::ProgramEntry();
  }

  void WriteUsers(const std::vector<User>& users) { sys.dir.Write("OVUSERS.DAT", UserFileBytes(users)); }
  std::string Users() const { return sys.dir.Read("OVUSERS.DAT"); }
  std::string Log(const std::string& name = "KESTRAN.LOG") const { return sys.dir.Read(name); }

  // A row's glyphs with trailing spaces removed.
  std::string Row(int row) const {
    std::string text = sys.screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  std::string Text(int column, int row, int count) const { return sys.screen.Text(column, row, count); }
  std::uint8_t Attr(int column, int row) const { return sys.screen.AttributeAt(column, row); }
  // True when every cell of the span carries the attribute.
  bool SpanIs(int column, int row, int count, std::uint8_t attribute) const {
    for (int i = 0; i < count; ++i) {
      if (Attr(column + i, row) != attribute) return false;
    }
    return true;
  }
};

}  // namespace kestran::testing_driver
