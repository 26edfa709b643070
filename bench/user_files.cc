/*
 * Prepares record files on disk and compares what becomes of them. An outside tool writes a sample
 * file, SetMatching then rewrites the 16-bit level field of its records in place, and FileHash
 * boils a file down to one number. The file must exist before SetMatching or FileHash opens it.
 * Failures there are thrown as std::runtime_error, while a failed free-space query just gives 0.
 */
#include "user_files.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bench {

namespace {

// Records per buffer: 3,000 whole records, about a megabyte.
constexpr std::uint64_t kRecordsPerChunk = 3000;

// Within single quotes the shell takes everything literally except the quote itself, so that one
// is closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// splitmix64 of the record's index: the chosen records are the same on
// every run and spread like a real board's, so neither program's branches
// learn a pattern.
bool Chosen(std::uint64_t index, int percent) {
  if (percent >= 100) return true;
  // The added constant matters for index 0: a zero would pass through all the steps below as zero
  // and be chosen at any percentage above 0.
  std::uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int>(z % 100) < percent;
}

// Closes the descriptor on the throwing paths too; a copy would close it twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

void MakeSampleFile(const std::string& tool, const std::filesystem::path& file, std::uint64_t users) {
  std::string command = Quoted(tool) + " --force " + Quoted(file.string()) + " " + std::to_string(users) + " 1 >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_sample_users failed for " + file.string());
}

std::uint64_t SetMatching(const std::filesystem::path& file, int percent, int level, int other) {
  Fd f{open(file.c_str(), O_RDWR | O_CLOEXEC)};
  if (f.fd < 0) throw std::runtime_error("cannot open " + file.string());
  std::vector<unsigned char> chunk(kRecordsPerChunk * kRecordLength);
  std::uint64_t index = 0, matching = 0;
  for (off_t at = 0;; at += static_cast<off_t>(chunk.size())) {
    ssize_t got = pread(f.fd, chunk.data(), chunk.size(), at);
    if (got < 0) throw std::runtime_error("cannot read " + file.string());
    // A partial record at the end is not touched: 700 bytes give 2 records, and the last 70 are
    // written back as read.
    std::uint64_t records = static_cast<std::uint64_t>(got) / kRecordLength;
    if (records == 0) break;
    for (std::uint64_t i = 0; i < records; ++i, ++index) {
      unsigned char* bytes = chunk.data() + i * kRecordLength + kLevelOffset;
      // Low byte first, then through int16_t to restore the sign: FF FF reads as -1, not 65535.
      int now = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
      int wanted = Chosen(index, percent) ? level : now == level || now == other ? 10 : now;
      bytes[0] = static_cast<unsigned char>(wanted & 0xFF);
      bytes[1] = static_cast<unsigned char>((wanted >> 8) & 0xFF);
      matching += wanted == level ? 1 : 0;
    }
    if (pwrite(f.fd, chunk.data(), static_cast<std::size_t>(got), at) != got) {
      throw std::runtime_error("cannot write " + file.string());
    }
  }
  return matching;
}

std::uint64_t FileHash(const std::filesystem::path& file) {
  Fd f{open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw std::runtime_error("cannot open " + file.string());
  std::vector<char> chunk(1 << 20);
  std::uint64_t hash = 0;
  for (;;) {
    ssize_t got = read(f.fd, chunk.data(), chunk.size());
    if (got < 0) throw std::runtime_error("cannot read " + file.string());
    if (got == 0) break;
    std::string_view part(chunk.data(), static_cast<std::size_t>(got));
    // Multiplying before the xor makes the order of the chunks count. std::hash promises equal
    // results only within one run of a program, so don't store these values.
    hash = hash * 1099511628211ull ^ std::hash<std::string_view>{}(part);
  }
  return hash;
}

std::uint64_t FreeBytes(const std::filesystem::path& dir) {
  struct statvfs s {};
  if (statvfs(dir.c_str(), &s) != 0) return 0;
  // f_bavail counts units of f_frsize; it is widened first so the product is formed in 64 bits.
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace bench
