#pragma once
// Terminal output gathered in a fixed buffer and written with write(2): no
// allocation, so a crash handler can still put the terminal back. A whole
// frame fits in the buffer; what a slow terminal cannot take at once stays
// in it, to be written before anything that follows.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestran::linux::terminal {

// Writes all of the bytes: partial writes and EINTR are carried on, and a
// terminal that is full is given up to a second each time; any other error
// (the terminal or the reader gone) drops the rest, as does a broken pipe,
// which never kills the process. Returns 0, or the errno that stopped the
// writing.
int WriteFully(int fd, const char* bytes, std::size_t count);

class OutputBuffer {
 public:
  // Writes to `fd` through a handle of its own that never blocks, where the
  // system gives one, so the flags of the shell's handle are left alone.
  explicit OutputBuffer(int fd);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Add(char c) {
    if (used_ == kCapacity) SendAll();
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

  // Writes what the terminal takes at once and keeps the rest.
  void SendSome();
  // Writes all of it, waiting on a slow terminal as WriteFully does.
  void SendAll();
  // Bytes not yet written.
  bool pending() const { return sent_ < used_; }

  // Bytes added since the buffer was made (for tests and measurements).
  std::uint64_t total() const { return total_ + used_; }

  // Room for the largest frame: every cell with a cursor move and a colour
  // change of its own.
  static constexpr std::size_t kCapacity = 64 * 1024;

 private:
  void Done();

  int fd_;
  int quick_fd_ = -1;    // a non-blocking handle on the same file, or -1
  char bytes_[kCapacity];
  std::size_t used_ = 0;
  std::size_t sent_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace kestran::linux::terminal
