// The user record: its two fields in place, every other byte untouched.
#include "userfile/user_record.h"

#include <gtest/gtest.h>

#include <string>

namespace kestran::userfile {
namespace {

UserRecord Patterned() {
  UserRecord record;
  // Since 31 is odd, the values repeat only after 256 bytes, so a shifted or overwritten byte is
  // likely to show. Byte 0 becomes 7, which makes the pattern's own name seven characters long.
  for (int i = 0; i < kUserRecordLength; ++i) record.bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return record;
}

TEST(UserRecordTest, LevelStandsInBytes114And115OfThe315) {
  // The comparison with zeros also relies on a new record starting out with its bytes cleared.
  UserRecord record;
  record.SetSecurityLevel(0x1234);
  std::string expected(315, '\0');
  expected[114] = '\x34';
  expected[115] = '\x12';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes), expected);
}

TEST(UserRecordTest, LevelIsLittleEndianTwosComplement) {
  UserRecord record;
  record.bytes[114] = 0x0A;
  record.bytes[115] = 0x00;
  EXPECT_EQ(record.SecurityLevel(), 10);
  record.bytes[114] = 0xFF;
  record.bytes[115] = 0xFF;
  EXPECT_EQ(record.SecurityLevel(), -1);
  // Bytes 00 80 form 0x8000, the lowest 16-bit value, so the high byte must carry the sign.
  record.bytes[114] = 0x00;
  record.bytes[115] = 0x80;
  EXPECT_EQ(record.SecurityLevel(), -32768);
  record.bytes[114] = 0x34;
  record.bytes[115] = 0x12;
  EXPECT_EQ(record.SecurityLevel(), 0x1234);
}

TEST(UserRecordTest, NewLevelChangesOnlyBytes114And115) {
  // Level 20 is stored as 14 00, so the high byte has to be written even when it is zero; -5 is FB
  // FF and 32767 is FF 7F.
  for (std::int16_t level : {std::int16_t{20}, std::int16_t{-5}, std::int16_t{32767}}) {
    const UserRecord before = Patterned();
    UserRecord after = before;
    after.SetSecurityLevel(level);
    EXPECT_EQ(after.SecurityLevel(), level);
    for (int i = 0; i < kUserRecordLength; ++i) {
      if (i == 114 || i == 115) continue;
      ASSERT_EQ(after.bytes[i], before.bytes[i]) << i;
    }
    EXPECT_EQ(after.Name(), before.Name());
  }
}

TEST(UserRecordTest, SameLevelLeavesEveryByte) {
  const UserRecord before = Patterned();
  UserRecord after = before;
  // The pattern holds D5 F4 here, which reads as -2859, so a negative level makes the round trip.
  after.SetSecurityLevel(before.SecurityLevel());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.bytes), 315),
            std::string(reinterpret_cast<const char*>(before.bytes), 315));
}

TEST(UserRecordTest, NameTakesAsManyCharactersAsItsLengthByteSays) {
  UserRecord record = Patterned();
  record.bytes[0] = 5;
  // Text beyond the counted five characters stays in the record and must not leak into the name.
  std::memcpy(record.bytes + 1, "Alice and more", 14);
  EXPECT_EQ(record.Name(), "Alice");
  record.bytes[0] = 0;
  EXPECT_TRUE(record.Name().empty());
  // The longest name still lies inside the record, before the level.
  record.bytes[0] = 255;
  // With a length of 255 the name is bytes 1 to 255, so its index 254 is byte 255. That span takes
  // in bytes 114 and 115, where the level is kept.
  EXPECT_EQ(record.Name().size(), 255u);
  EXPECT_EQ(static_cast<std::uint8_t>(record.Name()[254]), record.bytes[255]);
}

TEST(UserRecordTest, SetNameWritesTheCountedName) {
  UserRecord record = Patterned();
  // The eight characters fill bytes 1 to 8; byte 9 is the first one past them and shows that the
  // rest of the field is not padded or cleared.
  const std::uint8_t after_name = record.bytes[9];
  record.SetName("Grey Owl");
  EXPECT_EQ(record.bytes[0], 8);
  EXPECT_EQ(record.Name(), "Grey Owl");
  EXPECT_EQ(record.bytes[9], after_name);
  // The length is capped at what one byte can hold; simply truncating 300 to a byte would give 44.
  record.SetName(std::string(300, 'n'));
  EXPECT_EQ(record.bytes[0], 255);
}

}  // namespace
}  // namespace kestran::userfile
