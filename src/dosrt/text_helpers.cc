#include "dosrt/text_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The shortest decimal form that reads back as the finite, non-negative
// `magnitude`, in fixed point ("0.0995", "100000000000000000000"), written
// into `room`. The C library's own conversions find it: the fewest
// significant digits whose correctly rounded form reads back as the value.
// (The C++ runtime's shortest form would do the same, but brings the maths
// library into the program for its rounding mode alone.)
std::string_view ShortestFixed(double magnitude, char* room) {
  char scientific[32];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(scientific, sizeof scientific, "%.*e", precision, magnitude);
    if (std::strtod(scientific, nullptr) == magnitude) break;
  }
  // "d.ddde+XX": the digits without the point, and the power of ten of the first.
  char significant[24];
  std::size_t count = 0;
  const char* p = scientific;
  for (; *p != 'e'; ++p) {
    if (*p != '.') significant[count++] = *p;
  }
  const int exponent = std::atoi(p + 1);
  char* out = room;
  if (exponent < 0) {
    out = std::copy_n("0.", 2, out);
    out = std::fill_n(out, -exponent - 1, '0');
    out = std::copy_n(significant, count, out);
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    out = std::copy_n(significant, std::min(count, whole), out);
    if (count < whole) out = std::fill_n(out, whole - count, '0');
    if (count > whole) {
      *out++ = '.';
      out = std::copy(significant + whole, significant + count, out);
    }
  }
  return std::string_view(room, static_cast<std::size_t>(out - room));
}

}  // namespace

// Rounds the shortest decimal form of the value, not its binary value, so the
// digits the user would write are the digits that decide: 0.0995 to three
// decimals is 0.100, though the double lies just below it.
ShortString RealText(double value, int decimals) {
  if (std::isnan(value)) return ShortString("nan");
  if (std::isinf(value)) return ShortString(value < 0 ? "-inf" : "inf");
  char shortest[kDigitRoom];
  std::string_view digits = ShortestFixed(std::fabs(value), shortest);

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
