#pragma once
// A counted string of up to 255 bytes in code page 437: the form every text of
// the system takes. Building a text longer than the capacity cuts it there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestran::dosrt {

class ShortString {
 public:
  static constexpr std::size_t kCapacity = 255;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design
  ShortString(const char* text) : ShortString(std::string_view(text)) {}
  ShortString(const std::string& text) : ShortString(std::string_view(text)) {}

  void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), kCapacity));
    // An empty view may carry no pointer at all, which memcpy must not see.
    if (length_ != 0) std::memcpy(data_, text.data(), length_);
  }

  std::size_t size() const { return length_; }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return data_; }
  char operator[](std::size_t i) const { return data_[i]; }
  // 1-based access, as the counted-string algorithms count positions.
  unsigned char At(std::size_t position) const {
    return static_cast<unsigned char>(data_[position - 1]);
  }

  std::string_view view() const { return {data_, length_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }

  ShortString& operator+=(std::string_view tail) {
    std::size_t room = kCapacity - length_;
    std::size_t n = std::min(room, tail.size());
    if (n == 0) return *this;
    std::memcpy(data_ + length_, tail.data(), n);
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
  }
  ShortString& operator+=(char c) { return *this += std::string_view(&c, 1); }

  // The text cut to `capacity` bytes, as storing it in a smaller receiver does.
  ShortString CutTo(std::size_t capacity) const {
    return ShortString(view().substr(0, std::min<std::size_t>(capacity, length_)));
  }

  friend ShortString operator+(ShortString a, std::string_view b) { return a += b; }
  friend ShortString operator+(ShortString a, const ShortString& b) { return a += b.view(); }
  friend ShortString operator+(ShortString a, const char* b) { return a += std::string_view(b); }
  friend ShortString operator+(ShortString a, const std::string& b) { return a += std::string_view(b); }
  friend ShortString operator+(std::string_view a, const ShortString& b) {
    return ShortString(a) += b.view();
  }
  friend ShortString operator+(const char* a, const ShortString& b) {
    return ShortString(a) += b.view();
  }
  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;
  char data_[kCapacity] = {};
};

}  // namespace kestran::dosrt
