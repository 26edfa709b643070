/*
 * Checks the text ErrorText builds for a code: a category picked by range, " ERROR: ", then a
 * message or the bare number. The table holds codes on both sides of each range's edge, such as
 * 149 and 150, and the two sweeps run through all 16-bit values to pin the number of messages and
 * the length of the texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "errtrap/error_trap.h"

namespace kestran::errtrap {
namespace {

struct TextCase {
  int code;
  const char* text;
};

TEST(ErrorTextTest, CategoryByRangeAndMessageOrCode) {
  const TextCase cases[] = {
      {1, "DOS ERROR: Invalid function number"},
      {2, "DOS ERROR: File not found"},
      {17, "DOS ERROR: Can't rename across drives"},
      {18, "DOS ERROR: 18"},
      {99, "DOS ERROR: 99"},
      {100, "I/O ERROR: Disk read error"},
      {106, "I/O ERROR: Invalid numeric format"},
      {107, "I/O ERROR: 107"},
      {149, "I/O ERROR: 149"},
      {150, "CRITICAL ERROR: Disk is write-protected"},
      {155, "CRITICAL ERROR: Bad drive request structure length"},
      {162, "CRITICAL ERROR: Hardware failure"},
      {199, "CRITICAL ERROR: 199"},
      {200, "FATAL ERROR: Division by zero"},
      {203, "FATAL ERROR: Heap overflow"},
      {207, "FATAL ERROR: Invalid floating point operation"},
      {213, "FATAL ERROR: Collection Index out of range"},
      {214, "FATAL ERROR: Collection overflow error"},
      {215, "FATAL ERROR: 215"},
      {216, "FATAL ERROR: 216"},
      {249, "FATAL ERROR: 249"},
      {250, "UNKNOWN ERROR: 250"},
      {255, "UNKNOWN ERROR: 255"},
      {0, "UNKNOWN ERROR: 0"},
      {-1, "UNKNOWN ERROR: -1"},
      {-32768, "UNKNOWN ERROR: -32768"},
      {32767, "UNKNOWN ERROR: 32767"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(ErrorText(static_cast<std::int16_t>(c.code)).str(), c.text) << "code " << c.code;
  }
}

// Exactly 45 codes have a message of their own; every other code reads as
// itself, so a stray or missing table entry shows up here.
TEST(ErrorTextTest, FortyFiveCodesHaveAMessage) {
  int with_message = 0;
  // The counter is an int because a 16-bit one could not pass 32767 to end the loop.
  for (int code = -32768; code <= 32767; ++code) {
    std::string text = ErrorText(static_cast<std::int16_t>(code)).str();
    // The marker is 8 characters long: in "DOS ERROR: 18" it is found at 3, so the tail starts at
    // 11 and is "18", which equals the code and is not counted.
    std::string tail = text.substr(text.find(" ERROR: ") + 8);
    if (tail != std::to_string(code)) ++with_message;
  }
  EXPECT_EQ(with_message, 45);
}

// 44 is the room in the notice: 50 columns between the side frames less an indent of 6.
TEST(ErrorTextTest, OnlyTheTwoLongestRunPastFortyFourCharacters) {
  for (int code = -32768; code <= 32767; ++code) {
    std::size_t length = ErrorText(static_cast<std::int16_t>(code)).size();
    if (code == 155) {
      EXPECT_EQ(length, 50u);
    } else if (code == 207) {
      EXPECT_EQ(length, 45u);
    } else {
      EXPECT_LE(length, 44u) << "code " << code;
    }
  }
}

}  // namespace
}  // namespace kestran::errtrap
