/*
 * Pins down the exact text that the helpers for reals, integers, padded fields and hex words
 * produce. Each test formats a value and compares the result's str() or size() with a literal, or,
 * for the random reals, with text built from std::to_chars. The results have a fixed capacity of
 * 255 characters, and longer text is cut there without an error. The tests share no state.
 */
#include "dosrt/text_helpers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace kestran::dosrt {
namespace {

TEST(TextHelpersRealText, RoundsHalfUpOnTheDecimalDigits) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Ties go away from zero, so 0.125 to two decimals gives 0.13 and -1.25 to one gives -1.3. A
  // carry may lengthen the whole part, as 9.9995 becomes 10.000. A negative count of decimals acts
  // as zero: 0.5 to -2 gives 1.
  const Case cases[] = {
      {0.0995, 3, "0.100"},  // the double lies just below 0.0995
      {0.0994, 3, "0.099"},
      {61.2345, 2, "61.23"},
      {0.5, 3, "0.500"},
      {0.9995, 3, "1.000"},
      {9.9995, 3, "10.000"},
      {999.5, 0, "1000"},
      {0.0, 3, "0.000"},
      {0.05, 3, "0.050"},
      {1.0 / 3, 3, "0.333"},
      {2.0 / 3, 3, "0.667"},
      {0.125, 2, "0.13"},
      {0.995, 2, "1.00"},
      {2.5, 0, "3"},
      {5.0, 2, "5.00"},
      {754.321, 2, "754.32"},
      {61.2345, 0, "61"},
      {1e20, 1, "100000000000000000000.0"},
      {-1.25, 1, "-1.3"},
      {-0.0004, 3, "0.000"},  // no "-" on a value that rounds to nothing
      {-0.0, 1, "0.0"},
      {0.5, -2, "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealText(c.value, c.decimals).str(), c.text) << c.value << " to " << c.decimals;
  }
}

TEST(TextHelpersRealText, TinyAndHugeValuesStayWithinTheCapacity) {
  EXPECT_EQ(RealText(std::numeric_limits<double>::denorm_min(), 3).str(), "0.000");
  // The largest double has 309 digits before its point, so the text is cut at the capacity.
  EXPECT_EQ(RealText(std::numeric_limits<double>::max(), 2).size(), 255u);
  // Uncut, this would take 302 characters; the next check shows that the front is what is kept.
  EXPECT_EQ(RealText(1.5, 300).size(), 255u);
  EXPECT_EQ(RealText(1.5, 300).str().substr(0, 5), "1.500");
}

// The digits are the shortest that read back as the value, as the C++
// runtime's shortest fixed form gives them: values of every size from a
// thousandth up, to twenty decimals (enough for all of their digits, so
// nothing is rounded), against that form padded with zeros.
TEST(TextHelpersRealText, TheDigitsAreTheShortestThatReadBack) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(29);
  // Drawing the exponent, not the value, spreads the cases evenly over the magnitudes; a uniform
  // value would almost never be small.
  std::uniform_real_distribution<double> power(-3.0, 15.0);
  for (int i = 0; i < 100000; ++i) {
    const double value = std::pow(10.0, power(random)) * (i % 7 == 0 ? -1 : 1);
    char reference[64];
    const auto [end, error] = std::to_chars(reference, reference + sizeof reference, value, std::chars_format::fixed);
    ASSERT_EQ(error, std::errc{});
    // to_chars writes no terminating null, so the string is made from the range it returns.
    std::string expected(reference, end);
    const std::size_t point = expected.find('.');
    if (point == std::string::npos) expected += '.';
    // Pads to twenty decimals: "12.5" has one and gets 19 zeros. The subtraction is unsigned and
    // would wrap past twenty decimals, which is why the values start at a thousandth.
    expected.append(20 - (expected.size() - expected.find('.') - 1), '0');
    ASSERT_EQ(RealText(value, 20).str(), expected) << value;
  }
  EXPECT_EQ(RealText(std::numeric_limits<double>::infinity(), 2).str(), "inf");
  EXPECT_EQ(RealText(-std::numeric_limits<double>::infinity(), 2).str(), "-inf");
  EXPECT_EQ(RealText(std::numeric_limits<double>::quiet_NaN(), 2).str(), "nan");
}

TEST(TextHelpersIntegerText, PlainDecimal) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  // INT32_MIN is the edge case: its magnitude does not fit in an int32_t, so plain negation would
  // overflow.
  const Case cases[] = {{0, "0"},       {7, "7"},
                        {-1, "-1"},     {65535, "65535"},
                        {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) EXPECT_EQ(IntegerText(c.value).str(), c.text);
}

TEST(TextHelpersPadToWidth, ExactlyWidthCharacters) {
  EXPECT_EQ(PadToWidth("abc", 6, ' ').str(), "abc   ");
  EXPECT_EQ(PadToWidth("abcdefgh", 5, ' ').str(), "abcde");
  EXPECT_EQ(PadToWidth("abcde", 5, '*').str(), "abcde");
  EXPECT_EQ(PadToWidth("", 3, '.').str(), "...");
  EXPECT_EQ(PadToWidth("abc", 0, ' ').str(), "");
  // Text longer than the width loses its end, here five of its 60 characters.
  EXPECT_EQ(PadToWidth(std::string(60, 'n'), 55, ' ').str(), std::string(55, 'n'));
  // A width above the capacity is held to 255.
  EXPECT_EQ(PadToWidth("a", 300, ' ').size(), 255u);
}

TEST(TextHelpersHexWord, FourUpperCaseDigits) {
  EXPECT_EQ(HexWord(0).str(), "0000");
  EXPECT_EQ(HexWord(0x1A2B).str(), "1A2B");
  EXPECT_EQ(HexWord(0x00F0).str(), "00F0");
  EXPECT_EQ(HexWord(0xFFFF).str(), "FFFF");
}

}  // namespace
}  // namespace kestran::dosrt
