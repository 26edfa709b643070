// bench_scan [--repeat N] [COUNT...]
//
// Times whole runs of the built kestran (/S=10 /N=20 /Q, standard input from
// /dev/null, the final screen to a file) on sample user files of each COUNT
// records (default 10000 and 1000000), against the least a program can do
// for the same job: read the file in 65520-byte blocks and pwrite each
// matching record back. Prints records per second for both and their ratio,
// and checks that both leave the file byte for byte the same.
//
// With standard input at its end no key can come, so kestran's closing wait
// should return at once; the run on an empty file shows what start-up and
// the end of a run cost, and is also shown taken off each run's time.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecordLength = 315;
constexpr int kLevelOffset = 114;
constexpr std::int16_t kOldLevel = 10;
constexpr std::int16_t kNewLevel = 20;
constexpr std::size_t kBlockSize = 65520;  // 208 whole records
constexpr const char* kSeed = "1";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; returns its exit code, or throws when it was killed.
int Run(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1) throw Failure("cannot start a shell for: " + command);
  if (WIFSIGNALED(status)) throw Failure("killed by signal " + std::to_string(WTERMSIG(status)) + ": " + command);
  return WEXITSTATUS(status);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void MakeUserFile(const fs::path& file, std::uint64_t count) {
  std::string command = Quoted(KESTRAN_SAMPLE_TOOL) + " --force " + Quoted(file.string()) + " " +
                        std::to_string(count) + " " + kSeed + " >/dev/null";
  if (Run(command) != 0) throw Failure("make_sample_users failed for " + file.string());
}

// FNV-1a over the whole file: enough to tell two results apart.
std::uint64_t FileHash(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file.string());
  std::vector<char> buffer(1 << 20);
  std::uint64_t hash = 0xCBF29CE484222325ull;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash ^= static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

double TimeKestran(const fs::path& dir) {
  std::string command = "cd " + Quoted(dir.string()) + " && " + Quoted(KESTRAN_BINARY) +
                        " /S=10 /N=20 /Q </dev/null >screen.txt 2>&1";
  auto start = Clock::now();
  int code = Run(command);
  double seconds = Seconds(Clock::now() - start);
  if (code != 0)
    throw Failure("kestran ended with exit code " + std::to_string(code) + "; its screen is in " +
                  (dir / "screen.txt").string());
  return seconds;
}

// The reference: one read per block, one pwrite per matching record.
double TimeMinimalLoop(const fs::path& file, std::uint64_t& matches) {
  auto start = Clock::now();
  int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) throw Failure("cannot open " + file.string() + ": " + std::strerror(errno));
  std::vector<unsigned char> block(kBlockSize);
  off_t position = 0;
  matches = 0;
  for (;;) {
    ssize_t got = ::pread(fd, block.data(), block.size(), position);
    if (got < 0) throw Failure("read failed: " + std::string(std::strerror(errno)));
    std::size_t records = static_cast<std::size_t>(got) / kRecordLength;
    if (records == 0) break;
    for (std::size_t i = 0; i < records; ++i) {
      unsigned char* record = block.data() + i * kRecordLength;
      auto level = static_cast<std::int16_t>(record[kLevelOffset] | record[kLevelOffset + 1] << 8);
      if (level != kOldLevel) continue;
      auto value = static_cast<std::uint16_t>(kNewLevel);
      record[kLevelOffset] = static_cast<unsigned char>(value & 0xFF);
      record[kLevelOffset + 1] = static_cast<unsigned char>(value >> 8);
      off_t at = position + static_cast<off_t>(i * kRecordLength);
      if (::pwrite(fd, record, kRecordLength, at) != kRecordLength)
        throw Failure("write failed: " + std::string(std::strerror(errno)));
      ++matches;
    }
    position += static_cast<off_t>(records * kRecordLength);
  }
  ::close(fd);
  return Seconds(Clock::now() - start);
}

struct Result {
  std::uint64_t records = 0;
  std::uint64_t matches = 0;
  double kestran = std::numeric_limits<double>::infinity();
  double loop = std::numeric_limits<double>::infinity();
  bool same_bytes = true;
};

Result Measure(const fs::path& dir, std::uint64_t count, int repeat) {
  Result result;
  result.records = count;
  fs::path file = dir / "OVUSERS.DAT";
  for (int r = 0; r < repeat; ++r) {
    // Every run starts from the same fresh file, so each one finds the same
    // matches and the file is in the page cache for both.
    MakeUserFile(file, count);
    result.kestran = std::min(result.kestran, TimeKestran(dir));
    std::uint64_t kestran_hash = r == 0 ? FileHash(file) : 0;

    MakeUserFile(file, count);
    result.loop = std::min(result.loop, TimeMinimalLoop(file, result.matches));
    if (r == 0) result.same_bytes = FileHash(file) == kestran_hash;
  }
  fs::remove(file);
  fs::remove(dir / "screen.txt");
  return result;
}

fs::path MakeTemporaryDirectory() {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kestran-bench-%08x", static_cast<unsigned>(entropy()));
    fs::path dir = fs::temp_directory_path() / name;
    if (fs::create_directory(dir)) return dir;
  }
  throw Failure("cannot create a temporary directory");
}

bool ParseCount(std::string_view text, std::uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

void PrintRate(const char* label, std::uint64_t records, double seconds) {
  std::printf("  %-28s %10.4f s  %14.0f records/s\n", label, seconds,
              seconds > 0 ? static_cast<double>(records) / seconds : 0.0);
}

int Bench(const std::vector<std::uint64_t>& counts, int repeat) {
  if (!fs::exists(KESTRAN_BINARY)) {
    std::fprintf(stderr, "bench_scan: %s is not built yet (cmake --build ... --target kestran)\n",
                 KESTRAN_BINARY);
    return 1;
  }
  fs::path dir = MakeTemporaryDirectory();
  bool all_same = true;
  try {
    std::printf("kestran /S=10 /N=20 /Q, best of %d runs each, in %s\n", repeat, dir.c_str());
    Result empty = Measure(dir, 0, repeat);
    std::printf("\nempty user file: kestran %.4f s (start-up and end of a run)\n", empty.kestran);
    for (std::uint64_t count : counts) {
      Result result = Measure(dir, count, repeat);
      std::printf("\n%llu records, %llu of level %d\n", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(result.matches), kOldLevel);
      PrintRate("kestran", count, result.kestran);
      // What the scan itself costs, without start-up and the end of the run.
      PrintRate("kestran less the empty run", count, result.kestran - empty.kestran);
      PrintRate("read blocks + pwrite matches", count, result.loop);
      std::printf("  %-28s %10.2f\n", "kestran / minimal loop", result.kestran / result.loop);
      std::printf("  %-28s %10.2f\n", "  less the empty run", (result.kestran - empty.kestran) / result.loop);
      if (!result.same_bytes) {
        std::printf("  MISMATCH: kestran's file differs from the minimal loop's\n");
        all_same = false;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_scan: %s\n", error.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return all_same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> counts;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::uint64_t value = 0;
    if (arg == "--repeat" && i + 1 < argc && ParseCount(argv[i + 1], value) && value > 0 && value <= 100) {
      repeat = static_cast<int>(value);
      ++i;
    } else if (ParseCount(arg, value)) {
      counts.push_back(value);
    } else {
      std::fprintf(stderr, "usage: bench_scan [--repeat N] [COUNT...]   (default: 10000 1000000)\n");
      return 2;
    }
  }
  if (counts.empty()) counts = {10000, 1000000};
  return Bench(counts, repeat);
}
