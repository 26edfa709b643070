// make_sample_users [--force] [FILE] [COUNT] [SEED]
//
// Writes a user file of COUNT 315-byte records (default OVUSERS.DAT, 300
// users, seed 1) for trying KESTRAN out and for its tests and benchmarks.
// The same seed always gives the same bytes. Names and levels vary the way a
// real board's do; the bytes KESTRAN does not interpret carry plausible board
// data, so a run that disturbs them shows up in a byte comparison.
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "userfile/user_record.h"

namespace {

using kestran::userfile::kUserRecordLength;
using kestran::userfile::UserRecord;

constexpr const char* kProgram = "make_sample_users";
constexpr std::uint64_t kMaxCount = 100'000'000;
// Records go out in blocks of the size the board's own tools read.
constexpr int kRecordsPerBlock = 65520 / kUserRecordLength;

// splitmix64: small, fast, and the same on every compiler and library, which
// the standard distributions are not.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) { return items[Below(N)]; }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 48> kFirstNames = {
    "JOHN",  "MARY",    "JAMES",   "LINDA",   "ROBERT", "PATRICIA", "MICHAEL", "BARBARA",
    "DAVID", "SUSAN",   "WILLIAM", "KAREN",   "RICHARD", "NANCY",   "THOMAS",  "BETTY",
    "MARK",  "SANDRA",  "STEVEN",  "DONNA",   "PAUL",   "CAROL",    "KEVIN",   "SHARON",
    "BRIAN", "LAURA",   "GARY",    "DEBORAH", "SCOTT",  "LISA",     "ERIC",    "KIM",
    "TODD",  "TAMMY",   "CRAIG",   "DAWN",    "DEREK",  "HEATHER",  "JOSE",    "ANA",
    "DIETER", "INGRID", "PIERRE",  "MONIQUE", "KENJI",  "AMY",      "AL",      "JO"};

// A few carry code page 437 letters, as boards abroad stored them.
constexpr std::array<std::string_view, 48> kLastNames = {
    "SMITH",    "JOHNSON",  "WILLIAMS", "BROWN",     "JONES",   "MILLER",   "DAVIS",   "GARCIA",
    "WILSON",   "MOORE",    "TAYLOR",   "ANDERSON",  "THOMAS",  "JACKSON",  "WHITE",   "HARRIS",
    "MARTIN",   "THOMPSON", "CLARK",    "LEWIS",     "ROBINSON", "WALKER",  "YOUNG",   "ALLEN",
    "KING",     "WRIGHT",   "HILL",     "SCOTT",     "GREEN",   "ADAMS",    "BAKER",   "NELSON",
    "O'BRIEN",  "MCDONALD", "VAN DYKE", "DE LA CRUZ", "NG",     "LI",       "OKAFOR",  "NOVAK",
    "KOWALSKI", "PETERSEN", "M\x9ALLER", "B\x99HM",  "J\x8EGER", "L\x90VESQUE", "PE\xA5" "A", "FOX"};

constexpr std::array<std::string_view, 16> kHandles = {
    "NIGHTHAWK", "THE WIZARD", "CYBERPUNK", "PHREAKER", "DR. BYTE", "ZEPHYR",   "MODEM MAN", "RAVEN",
    "SHADOW",    "ICEMAN",     "DAISY",     "GOBLIN",   "SPARKY",   "BLUE MAX", "ORION",     "TANGO"};

constexpr std::array<std::string_view, 16> kCities = {
    "PORTLAND, OR", "AUSTIN, TX",    "DAYTON, OH",    "TACOMA, WA",   "FRESNO, CA",  "TULSA, OK",
    "MADISON, WI",  "RALEIGH, NC",   "BOISE, ID",     "ALBANY, NY",   "MOBILE, AL",  "OMAHA, NE",
    "HALIFAX, NS",  "WINNIPEG, MB",  "LEEDS, UK",     "BREMEN, DE"};

constexpr std::array<std::string_view, 8> kComments = {
    "", "", "", "", "NEW USER - VERIFY BY VOICE", "CO-SYSOP", "PAID THROUGH 12/95", "NO DOWNLOADS UNTIL RATIO OK"};

// Levels by weight out of 100: mostly the usual steps of a board.
struct LevelWeight {
  std::int16_t level;
  unsigned weight;
};
constexpr std::array<LevelWeight, 8> kLevels = {
    {{10, 34}, {20, 24}, {30, 12}, {50, 10}, {100, 8}, {5, 5}, {255, 3}, {0, 4}}};

// Where the board data sits in a record; the name and the level are the
// utility's own fields (offsets 0 and 114).
constexpr int kNameField = 0;        // length byte + up to 40 characters
constexpr int kAliasField = 41;      // 1 + 25
constexpr int kCityField = 67;       // 1 + 25
constexpr int kPhoneField = 93;      // 1 + 12
constexpr int kLastCallField = 106;  // DOS date, DOS time
constexpr int kFirstCallField = 110; // DOS date, DOS time
constexpr int kCountersField = 116;  // calls, uploads, downloads, KB up, KB down, messages, minutes left
constexpr int kFlagsField = 136;     // 32 flag bits
constexpr int kScreenField = 140;    // rows, columns, protocol letter
constexpr int kLastReadField = 143;  // 32 conferences x 4 bytes
constexpr int kCommentField = 271;   // 1 + 40
static_assert(kCommentField + 41 <= kUserRecordLength);

void PutText(UserRecord& record, int offset, std::string_view text, std::size_t capacity) {
  std::size_t n = text.size() < capacity ? text.size() : capacity;
  record.bytes[offset] = static_cast<std::uint8_t>(n);
  std::memcpy(record.bytes + offset + 1, text.data(), n);
}
void Put16(UserRecord& record, int offset, std::uint32_t value) {
  record.bytes[offset] = static_cast<std::uint8_t>(value);
  record.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(UserRecord& record, int offset, std::uint32_t value) {
  Put16(record, offset, value & 0xFFFF);
  Put16(record, offset + 2, value >> 16);
}

std::string UserName(Random& random) {
  unsigned roll = random.Below(100);
  if (roll == 0) return "";  // a deleted user whose name was blanked
  std::string name(random.Pick(kFirstNames));
  if (roll <= 3) {  // the long ones: middle name and a double last name
    name += ' ';
    name += random.Pick(kFirstNames);
    name += ' ';
    name += random.Pick(kLastNames);
    name += '-';
    name += random.Pick(kLastNames);
    name += " III";
    return name.substr(0, 40);
  }
  if (roll <= 10) {  // a middle initial
    name += ' ';
    name += static_cast<char>('A' + random.Below(26));
    name += '.';
  }
  name += ' ';
  name += random.Pick(kLastNames);
  return name;
}

std::int16_t UserLevel(Random& random) {
  unsigned roll = random.Below(100);
  for (const auto& entry : kLevels) {
    if (roll < entry.weight) return entry.level;
    roll -= entry.weight;
  }
  return kLevels[0].level;
}

std::uint16_t DosDate(Random& random, unsigned first_year, unsigned years) {
  unsigned year = first_year + random.Below(years);
  unsigned month = 1 + random.Below(12);
  unsigned day = 1 + random.Below(28);
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
std::uint16_t DosTime(Random& random) {
  unsigned hour = random.Below(24), minute = random.Below(60), second = random.Below(60);
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Record `index` of the file made from `seed`: independent of the other
// records, so any record can be made again on its own.
UserRecord SampleUser(std::uint64_t seed, std::uint64_t index) {
  Random random(seed * 0xD1B54A32D192ED03ull ^ (index + 1) * 0x9E3779B97F4A7C15ull);
  UserRecord record;
  PutText(record, kNameField, UserName(random), 40);
  record.SetSecurityLevel(UserLevel(random));

  std::string alias(random.Pick(kHandles));
  if (random.Below(3) == 0) {
    alias += ' ';
    alias += std::to_string(random.Below(100));
  }
  PutText(record, kAliasField, alias, 25);
  PutText(record, kCityField, random.Pick(kCities), 25);
  char phone[16];
  std::snprintf(phone, sizeof phone, "%03u-555-%04u", 200 + random.Below(800), random.Below(10000));
  PutText(record, kPhoneField, phone, 12);

  Put16(record, kFirstCallField, DosDate(random, 1988, 5));
  Put16(record, kFirstCallField + 2, DosTime(random));
  Put16(record, kLastCallField, DosDate(random, 1993, 4));
  Put16(record, kLastCallField + 2, DosTime(random));

  unsigned calls = 1 + random.Below(2000);
  Put16(record, kCountersField, calls);
  Put16(record, kCountersField + 2, random.Below(calls / 4 + 1));   // uploads
  Put16(record, kCountersField + 4, random.Below(calls + 1));       // downloads
  Put32(record, kCountersField + 6, random.Below(50000));           // KB uploaded
  Put32(record, kCountersField + 10, random.Below(200000));         // KB downloaded
  Put16(record, kCountersField + 14, random.Below(calls * 2 + 1));  // messages posted
  Put16(record, kCountersField + 16, 10 + random.Below(110));       // minutes left today
  Put16(record, kCountersField + 18, random.Below(5));              // times paged the sysop

  Put32(record, kFlagsField, static_cast<std::uint32_t>(random.Next()) & 0x0000FF3Fu);
  record.bytes[kScreenField] = random.Below(4) == 0 ? 43 : 24;
  record.bytes[kScreenField + 1] = 80;
  record.bytes[kScreenField + 2] = static_cast<std::uint8_t>("XYZKG"[random.Below(5)]);

  unsigned conferences = 1 + random.Below(32);
  for (unsigned c = 0; c < conferences; ++c)
    Put32(record, kLastReadField + 4 * static_cast<int>(c), random.Below(65000));
  PutText(record, kCommentField, random.Pick(kComments), 40);
  // The last bytes stay as the board leaves them: reserved, zero.
  return record;
}

struct Options {
  std::string file = "OVUSERS.DAT";
  std::uint64_t count = 300;
  std::uint64_t seed = 1;
  bool force = false;
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: %s [--force] [FILE] [COUNT] [SEED]\n"
               "Writes a sample board user file of COUNT 315-byte records.\n"
               "  FILE     the file to write (default OVUSERS.DAT in the current directory)\n"
               "  COUNT    number of users, 0 to %llu (default 300)\n"
               "  SEED     any whole number; the same seed gives the same file (default 1)\n"
               "  --force  overwrite FILE when it exists\n",
               kProgram, static_cast<unsigned long long>(kMaxCount));
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// 0 on success, else the exit code after the message has been written.
int ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string_view> positional;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_done && (arg == "--force" || arg == "-f")) {
      options.force = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      PrintUsage(stdout);
      return -1;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[i]);
      PrintUsage(stderr);
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > 3) {
    std::fprintf(stderr, "%s: too many arguments\n", kProgram);
    PrintUsage(stderr);
    return 2;
  }
  if (positional.size() > 0) options.file = std::string(positional[0]);
  if (options.file.empty()) {
    std::fprintf(stderr, "%s: FILE must not be empty\n", kProgram);
    return 2;
  }
  if (positional.size() > 1 &&
      (!ParseNumber(positional[1], options.count) || options.count > kMaxCount)) {
    std::fprintf(stderr, "%s: COUNT must be a whole number from 0 to %llu, not '%.*s'\n", kProgram,
                 static_cast<unsigned long long>(kMaxCount), static_cast<int>(positional[1].size()),
                 positional[1].data());
    return 2;
  }
  if (positional.size() > 2 && !ParseNumber(positional[2], options.seed)) {
    std::fprintf(stderr, "%s: SEED must be a whole number, not '%.*s'\n", kProgram,
                 static_cast<int>(positional[2].size()), positional[2].data());
    return 2;
  }
  return 0;
}

int Fail(const Options& options, const char* what, int error) {
  std::fprintf(stderr, "%s: %s %s: %s\n", kProgram, what, options.file.c_str(), std::strerror(error));
  return 1;
}

int WriteUsers(const Options& options) {
  // "x" creates the file only when nothing of that name exists, links included.
  std::FILE* out = std::fopen(options.file.c_str(), options.force ? "wb" : "wbx");
  if (out == nullptr) {
    int error = errno;
    if (error == EEXIST) {
      std::fprintf(stderr, "%s: %s already exists; not overwriting it (use --force to replace it)\n",
                   kProgram, options.file.c_str());
      return 1;
    }
    return Fail(options, "cannot create", error);
  }
  std::setvbuf(out, nullptr, _IONBF, 0);  // whole blocks go out in single writes

  std::map<int, std::uint64_t> levels;
  std::vector<UserRecord> block(kRecordsPerBlock);
  std::uint64_t index = 0;
  while (index < options.count) {
    std::size_t n = 0;
    for (; n < block.size() && index < options.count; ++n, ++index) {
      block[n] = SampleUser(options.seed, index);
      ++levels[block[n].SecurityLevel()];
    }
    if (std::fwrite(block.data(), sizeof(UserRecord), n, out) != n) {
      int error = errno;
      std::fclose(out);
      std::remove(options.file.c_str());  // a cut-off user file is worse than none
      return Fail(options, "cannot write", error);
    }
  }
  if (std::fclose(out) != 0) {
    int error = errno;
    std::remove(options.file.c_str());
    return Fail(options, "cannot write", error);
  }

  std::printf("Wrote %llu users (%llu bytes) to %s, seed %llu.\n",
              static_cast<unsigned long long>(options.count),
              static_cast<unsigned long long>(options.count * kUserRecordLength), options.file.c_str(),
              static_cast<unsigned long long>(options.seed));
  if (!levels.empty()) {
    std::printf("Users by security level:");
    for (const auto& [level, users] : levels)
      std::printf(" %d: %llu%s", level, static_cast<unsigned long long>(users),
                  level == levels.rbegin()->first ? "\n" : ",");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int parsed = ParseOptions(argc, argv, options);
  if (parsed == -1) return 0;
  if (parsed != 0) return parsed;
  return WriteUsers(options);
}
