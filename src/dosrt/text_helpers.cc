#include "dosrt/text_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestran::dosrt {

namespace {

// Room for the longest fixed-point form of a double (the smallest subnormal
// has over 320 digits after the point).
constexpr std::size_t kDigitRoom = 400;

// Adds one to the last digit of [first, last), carrying leftwards; returns
// true when the carry runs out past the first digit (999 -> 000).
bool IncrementDigits(char* first, char* last) {
  for (char* p = last; p != first;) {
    --p;
    if (*p == '.') continue;
    if (*p != '9') {
      ++*p;
      return false;
    }
    *p = '0';
  }
  return true;
}

}  // namespace

// Rounds the shortest decimal form of the value, not its binary value, so the
// digits the user would write are the digits that decide: 0.0995 to three
// decimals is 0.100, though the double lies just below it.
ShortString RealText(double value, int decimals) {
  char shortest[kDigitRoom];
  auto [end, error] = std::to_chars(shortest, shortest + kDigitRoom, std::fabs(value),
                                    std::chars_format::fixed);
  if (error != std::errc{}) return ShortString();
  std::string_view digits(shortest, static_cast<std::size_t>(end - shortest));
  if (!std::isfinite(value)) return value < 0 ? ShortString("-") + digits : ShortString(digits);

  decimals = std::clamp(decimals, 0, static_cast<int>(ShortString::kCapacity));
  std::size_t point = std::min(digits.find('.'), digits.size());
  std::string_view whole = digits.substr(0, point);
  std::string_view fraction = point < digits.size() ? digits.substr(point + 1) : std::string_view();
  auto kept = static_cast<std::size_t>(decimals);

  // A spare place in front for a carry, then the whole part, the point and
  // the kept decimals (padded with zeros).
  char text[kDigitRoom + ShortString::kCapacity + 3];
  char* out = text + 1;
  out = std::copy(whole.begin(), whole.end(), out);
  if (kept > 0) {
    *out++ = '.';
    std::size_t taken = std::min(kept, fraction.size());
    out = std::copy_n(fraction.begin(), taken, out);
    out = std::fill_n(out, kept - taken, '0');
  }
  bool carry_out = fraction.size() > kept && fraction[kept] >= '5' && IncrementDigits(text + 1, out);
  // A carry out of the top digit (9.9995 -> 10.000) takes the spare place.
  char* start = text + 1;
  if (carry_out) *--start = '1';
  std::string_view magnitude(start, static_cast<std::size_t>(out - start));

  bool all_zero = std::all_of(magnitude.begin(), magnitude.end(),
                              [](char c) { return c == '0' || c == '.'; });
  if (value < 0 && !all_zero) return ShortString("-") + magnitude;
  return ShortString(magnitude);
}

ShortString IntegerText(std::int32_t value) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, value);
  return ShortString(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

ShortString PadToWidth(std::string_view text, int width, char filler) {
  width = std::clamp(width, 0, static_cast<int>(ShortString::kCapacity));
  auto wanted = static_cast<std::size_t>(width);
  char line[ShortString::kCapacity];
  const std::size_t kept = std::min(text.size(), wanted);
  if (kept != 0) std::memcpy(line, text.data(), kept);
  std::memset(line + kept, filler, wanted - kept);
  return ShortString(std::string_view(line, wanted));
}

ShortString HexWord(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[4];
  for (int i = 3; i >= 0; --i) {
    text[i] = kDigits[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return ShortString(std::string_view(text, 4));
}

}  // namespace kestran::dosrt
