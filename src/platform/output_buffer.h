#pragma once
// Terminal output gathered in a fixed buffer and written with write(2): no
// allocation, so a crash handler can still put the terminal back.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestran::platform {

// Writes all of the bytes: partial writes and EINTR are carried on; any other
// error (the terminal or the reader gone) drops the rest, as does a broken
// pipe, which never kills the process. Returns 0, or the errno that stopped
// the writing.
int WriteFully(int fd, const char* bytes, std::size_t count);

class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Add(char c) {
    if (used_ == kCapacity) Flush();
    bytes_[used_++] = c;
  }
  void Add(std::string_view text) {
    for (char c : text) Add(c);
  }
  void Add(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Add(bytes[i]);
  }
  // A decimal number without padding.
  void AddNumber(unsigned value);
  void Flush();
  // Bytes added since the buffer was made (for tests and measurements).
  std::uint64_t total() const { return total_ + used_; }

 private:
  static constexpr std::size_t kCapacity = 8192;
  int fd_;
  char bytes_[kCapacity];
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace kestran::platform
