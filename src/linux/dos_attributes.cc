#include "linux/dos_attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

#include "platform/file_system.h"

namespace kestran::linux {

namespace {

// Hexadecimal text ("0x21"), which file servers follow with a NUL and a
// binary block of their own. Only the text up to the first NUL counts; a
// value that holds no such text holds no attributes.
std::uint8_t ParseDosAttrib(std::string_view value) {
  std::string_view text = value.substr(0, value.find('\0'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return 0;
  unsigned bits = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return 0;
    bits = bits * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint8_t>(bits & (platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem));
}

// The whole value, whatever its size: a binary block after the text may be
// far longer than the text. `get` is getxattr or fgetxattr bound to a file.
template <typename Get>
std::uint8_t DosAttribFrom(Get get) {
  char small[128];
  ssize_t n = get(small, sizeof small);
  if (n >= 0) return ParseDosAttrib(std::string_view(small, static_cast<std::size_t>(n)));
  // Larger than the small buffer: ask its size, then read it whole (the
  // value may change meanwhile, so a few tries).
  for (int tries = 0; tries < 3 && errno == ERANGE; ++tries) {
    ssize_t size = get(nullptr, 0);
    if (size <= 0) return 0;
    std::string value(static_cast<std::size_t>(size), '\0');
    n = get(value.data(), value.size());
    if (n >= 0) return ParseDosAttrib(std::string_view(value.data(), static_cast<std::size_t>(n)));
  }
  return 0;
}

}  // namespace

std::uint8_t DosAttribOfFd(int fd) {
  return DosAttribFrom([fd](void* buffer, std::size_t size) {
    return fgetxattr(fd, "user.DOSATTRIB", buffer, size);
  });
}

std::uint8_t DosAttribOfPath(const std::string& path) {
  return DosAttribFrom([&path](void* buffer, std::size_t size) {
    return getxattr(path.c_str(), "user.DOSATTRIB", buffer, size);
  });
}

}  // namespace kestran::linux
