#pragma once
// Code page 437 as the PC's character generator draws it: every byte is a
// glyph, the low 32 and 127 included (byte 0 is a blank).
#include <cstddef>
#include <cstdint>

namespace kestran::screen {

// The Unicode code point drawn for a code page 437 byte.
char32_t Cp437CodePoint(std::uint8_t byte);

// The glyph's UTF-8 bytes (1 to 3 of them, never a control character).
struct Utf8Glyph {
  char bytes[4];
  std::uint8_t length;
};
const Utf8Glyph& Cp437Utf8(std::uint8_t byte);

}  // namespace kestran::screen
