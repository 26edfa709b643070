/*
 * Checks the table that turns each code page 437 byte into a Unicode character, in its two forms:
 * a code point and a UTF-8 byte sequence. One test compares chosen bytes with known characters;
 * the other walks through the 256 values, decodes the UTF-8 form and holds it against the code
 * point.
 */
#include "screen/cp437.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestran::screen {
namespace {

// Decodes one UTF-8 character; -1 when the bytes are not well formed.
long Decode(const Utf8Glyph& g) {
  // Plain char may be signed, so bytes from 0x80 up are made unsigned before they are masked and
  // compared.
  const auto b = [&](int i) { return static_cast<unsigned char>(g.bytes[i]); };
  if (g.length == 1 && b(0) < 0x80) return b(0);
  if (g.length == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    long c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // A smaller value would have fitted in one byte, so the form is overlong: C1 81 gives 0x41 and
    // is refused.
    return c >= 0x80 ? c : -1;
  }
  if (g.length == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    // Four, six and six bits are joined: E2 98 BA gives 0x2000 + 0x600 + 0x3A = 0x263A.
    long c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return c >= 0x800 ? c : -1;
  }
  return -1;
}

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    int byte;
    char32_t code_point;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'},
      {0x07, U'\u2022'}, {0x08, U'\u25D8'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},
      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'},
      {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'},
      {0xBB, U'\u2557'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'},
      {0xD5, U'\u2552'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
      {0xE3, U'\u03C0'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437CodePoint(static_cast<std::uint8_t>(c.byte)), c.code_point) << "byte " << c.byte;
  }
}

TEST(Cp437Test, EveryByteIsAPrintableWellFormedGlyph) {
  std::set<char32_t> seen;
  // The counter is an int because an 8-bit one would wrap to 0 and never reach 256.
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t c = Cp437CodePoint(static_cast<std::uint8_t>(byte));
    // No glyph is a C0 control, DEL or a C1 control.
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << "byte " << byte;
    const Utf8Glyph& g = Cp437Utf8(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(Decode(g), static_cast<long>(c)) << "byte " << byte;
    if (byte != 0) seen.insert(c);
  }
  // Bytes 1 to 255 are all different glyphs; only byte 0 repeats the blank.
  EXPECT_EQ(seen.size(), 255u);
}

}  // namespace
}  // namespace kestran::screen
