// The walk's look over a load: the first user of a level among the records
// from one place to another, and the count of records a distance spans.
#include "driver/scan_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "userfile/user_record.h"

namespace kestran::driver {
namespace {

using userfile::kUserRecordLength;
using userfile::UserRecord;

constexpr std::int16_t kLooked = 0x1234;  // both bytes matter: 0x12 or 0x34 alone is no match

// `count` records of level 10, those at `matches` of kLooked; every other
// byte is one byte of kLooked, so only the level's place can match.
std::vector<std::uint8_t> Records(int count, const std::vector<int>& matches) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * kUserRecordLength, 0x34);
  for (int k = 0; k < count; ++k) UserRecord::SetSecurityLevelOf(&bytes[k * kUserRecordLength], 10);
  for (int k : matches) UserRecord::SetSecurityLevelOf(&bytes[k * kUserRecordLength], kLooked);
  return bytes;
}

struct LookCase {
  const char* name;
  int count;
  std::vector<int> matches;
  int found;  // the record's index; count when none
};

class FirstOfLevelTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(FirstOfLevelTest, FindsTheFirstMatchOrTheEnd) {
  const LookCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = Records(c.count, c.matches);
  const std::uint8_t* const first = bytes.data();
  const std::uint8_t* const end = first + bytes.size();
  const std::uint8_t* at = scan_detail::FirstOfLevel(first, end, kLooked);
  EXPECT_EQ(at, first + static_cast<std::size_t>(c.found) * kUserRecordLength);
  EXPECT_EQ(scan_detail::RecordsIn(static_cast<std::size_t>(at - first)), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, FirstOfLevelTest,
    ::testing::Values(LookCase{"None", 0, {}, 0}, LookCase{"OneNotMatching", 1, {}, 1},
                      LookCase{"OneMatching", 1, {0}, 0}, LookCase{"NoneInSeven", 7, {}, 7},
                      LookCase{"TheFirstOfEight", 8, {0}, 0}, LookCase{"TheSecondOfATurn", 8, {5}, 5},
                      LookCase{"TheThirdOfATurn", 8, {2, 7}, 2}, LookCase{"TheFourthOfATurn", 8, {3}, 3},
                      LookCase{"InTheRestAfterTheTurns", 11, {10}, 10},
                      LookCase{"TheLastOfAFullLoad", 208, {207}, 207},
                      LookCase{"NoneInAFullLoad", 208, {}, 208},
                      LookCase{"TheEarlierOfTwo", 208, {150, 100}, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// Every distance of whole records in a load, and far beyond one.
TEST(RecordsInTest, CountsTheRecordsOfEveryDistance) {
  for (std::int32_t records : {0, 1, 2, 3, 207, 208, 4096, 10'000'000}) {
    EXPECT_EQ(scan_detail::RecordsIn(static_cast<std::size_t>(records) * kUserRecordLength), records);
  }
}

}  // namespace
}  // namespace kestran::driver
