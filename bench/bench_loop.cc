// bench_loop FILE OLD NEW [--sync]
//
// The least a program can do for KESTRAN's job, the yardstick of the
// benchmark: read the user file in the same 65520-byte blocks, give every
// record of level OLD the level NEW and pwrite it back in place. With
// --sync the file is made durable once at the end, as KESTRAN does.
// Exit code 0, and the number of records changed on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kRecordLength = 315;
constexpr int kLevelOffset = 114;
constexpr std::size_t kBlockSize = 65520;  // 208 whole records

bool ParseLevel(std::string_view text, int& level) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  return error == std::errc() && end == text.data() + text.size();
}

int Fail(const char* what) {
  std::fprintf(stderr, "bench_loop: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int old_level = 0, new_level = 0;
  bool sync = argc == 5 && std::string_view(argv[4]) == "--sync";
  if ((argc != 4 && !sync) || !ParseLevel(argv[2], old_level) || !ParseLevel(argv[3], new_level)) {
    std::fprintf(stderr, "usage: bench_loop FILE OLD NEW [--sync]\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) return Fail(argv[1]);
  static unsigned char block[kBlockSize];
  off_t position = 0;
  unsigned long changed = 0;
  const auto old_value = static_cast<std::uint16_t>(old_level);
  const auto new_value = static_cast<std::uint16_t>(new_level);
  for (;;) {
    ssize_t got = ::pread(fd, block, sizeof block, position);
    if (got < 0) return Fail("read");
    std::size_t records = static_cast<std::size_t>(got) / kRecordLength;
    if (records == 0) break;
    for (std::size_t i = 0; i < records; ++i) {
      unsigned char* record = block + i * kRecordLength;
      auto level = static_cast<std::uint16_t>(record[kLevelOffset] | record[kLevelOffset + 1] << 8);
      if (level != old_value) continue;
      record[kLevelOffset] = static_cast<unsigned char>(new_value & 0xFF);
      record[kLevelOffset + 1] = static_cast<unsigned char>(new_value >> 8);
      off_t at = position + static_cast<off_t>(i * kRecordLength);
      if (::pwrite(fd, record, kRecordLength, at) != kRecordLength) return Fail("write");
      ++changed;
    }
    position += static_cast<off_t>(records * kRecordLength);
  }
  if (sync && ::fdatasync(fd) != 0) return Fail("fdatasync");
  ::close(fd);
  std::printf("%lu\n", changed);
  return 0;
}
