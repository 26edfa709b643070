// bench_loop FILE OLD NEW [--sync]
//
// The least a program can do for KESTRAN's job, the yardstick of the
// benchmark: open the user file read-write, read() it in the same
// 65520-byte blocks, and for every record of level OLD pwrite the two bytes
// of level NEW in place. Nothing else: no size check, no lock, no copy. With
// --sync the file is made durable once at the end, as KESTRAN does (for the
// runs on a disk). Exit code 0, and the number of records changed on
// standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t kRecordLength = 315;
constexpr std::size_t kLevelOffset = 114;
constexpr std::size_t kBlockSize = 65520;  // 208 whole records

bool ParseLevel(std::string_view text, int& level) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  return error == std::errc() && end == text.data() + text.size() && level >= -32768 && level <= 32767;
}

int Fail(const char* what) {
  std::fprintf(stderr, "bench_loop: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Reads until the block is full or the file ends: a short read in the middle
// of the file would otherwise cut a record in two.
ssize_t ReadBlock(int fd, unsigned char* block) {
  std::size_t have = 0;
  while (have < kBlockSize) {
    ssize_t got = ::read(fd, block + have, kBlockSize - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(have);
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
  const auto old_value = static_cast<std::uint16_t>(old_level);
  const unsigned char new_bytes[2] = {static_cast<unsigned char>(new_level & 0xFF),
                                      static_cast<unsigned char>((new_level >> 8) & 0xFF)};
  off_t position = 0;
  unsigned long changed = 0;
  for (;;) {
    ssize_t got = ReadBlock(fd, block);
    if (got < 0) return Fail("read");
    std::size_t records = static_cast<std::size_t>(got) / kRecordLength;
    if (records == 0) break;
    for (std::size_t i = 0; i < records; ++i) {
      const unsigned char* level_bytes = block + i * kRecordLength + kLevelOffset;
      if ((level_bytes[0] | level_bytes[1] << 8) != old_value) continue;
      off_t at = position + static_cast<off_t>(i * kRecordLength + kLevelOffset);
      if (::pwrite(fd, new_bytes, 2, at) != 2) return Fail("write");
      ++changed;
    }
    position += got;
  }
  if (sync && ::fdatasync(fd) != 0) return Fail("fdatasync");
  ::close(fd);
  std::printf("%lu\n", changed);
  return 0;
}
