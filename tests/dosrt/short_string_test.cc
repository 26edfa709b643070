/*
 * Checks the string type at its edges: views without storage, text beyond the 255-character
 * capacity, and bytes outside ASCII.
 */
#include "dosrt/short_string.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestran::dosrt {
namespace {

TEST(ShortStringTest, EmptyViewsWithoutStorageAreEmptyStrings) {
  ShortString from_nothing{std::string_view()};
  EXPECT_TRUE(from_nothing.empty());
  from_nothing += std::string_view();
  EXPECT_EQ(from_nothing, "");
  ShortString text = "abc";
  text += std::string_view();
  text.Assign(std::string_view());
  EXPECT_EQ(text.size(), 0u);
}

TEST(ShortStringTest, BuildingPastTheCapacityCutsThere) {
  EXPECT_EQ(ShortString(std::string(300, 'x')).size(), 255u);
  ShortString grown(std::string(250, 'a'));
  // 250 and 9 make 259, so the last four are dropped: two of the a's and "bcdef" remain from index
  // 248.
  grown += "bcdefghij";
  EXPECT_EQ(grown.size(), 255u);
  EXPECT_EQ(grown.view().substr(248), "aabcdef");
  grown += 'z';
  EXPECT_EQ(grown.size(), 255u);
  ShortString joined = ShortString(std::string(200, 'a')) + std::string(100, 'b');
  EXPECT_EQ(joined.size(), 255u);
  // At counts from 1, so 255 is the last character.
  EXPECT_EQ(joined.At(255), 'b');
  EXPECT_EQ(("ab" + ShortString("cd")).str(), "abcd");
  EXPECT_EQ(ShortString("abcdef").CutTo(3), "abc");
  EXPECT_EQ(ShortString("ab").CutTo(10), "ab");
}

TEST(ShortStringTest, BytesAboveAsciiAreKept) {
  // The length is given because a plain literal would end at the zero byte.
  ShortString shading(std::string_view("\xB1\xB2\xF9\x00z", 5));
  ASSERT_EQ(shading.size(), 5u);
  EXPECT_EQ(shading.At(1), 0xB1);
  EXPECT_EQ(shading.At(3), 0xF9);
  EXPECT_EQ(shading.At(4), 0x00);
}

}  // namespace
}  // namespace kestran::dosrt
