#pragma once
// The journal's bytes: what a run writes ahead of its changes, in blocks
// that are each whole or plainly not, so a reader finds every block a run
// wrote in full and passes over one that a kill cut short.
//
// A block, all numbers little-endian:
//   "KJNL"  u32 length  u64 run  u32 sequence  entries...  u32 check  u32 length
// `length` counts the whole block, and stands at both ends so a reader can
// walk back from the file's end; `check` is the checksum of every byte
// before it. The entries, each behind a letter:
//   R  the run's start: u8 kind (1 a run, 2 a taking back), u64 the run taken
//      back (0), i16 old level, i16 new level, the two level texts as typed
//      (counted), the date (u16 year, u8 month, day, weekday, hour, minute,
//      second), the user file (u64 device, u64 inode, i64 size, u16 record
//      length) and the change log's name (counted, empty without a log)
//   C  a change about to be made: u32 record (from 0), the name as read
//      (counted: its length byte and bytes); its levels are the run's
//   N  a change that was not made after all (the user had moved on): u32 record
//   E  the run's end: u8 how, i32 code, u32 users changed, u32 run time in
//      hundredths
// A later C for a record stands in place of an earlier one (the record as
// it was written, read again after a wait).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace kestran::driver::journal {

inline constexpr char kMagic[4] = {'K', 'J', 'N', 'L'};
inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::size_t kTrailerBytes = 8;
// No block is larger: a reader that meets a larger length has met no block.
inline constexpr std::uint32_t kLargestBlock = 1u << 20;

enum class RunKind : std::uint8_t { kRun = 1, kTakingBack = 2 };
enum class EndHow : std::uint8_t {
  kDone = 1,          // the scan came to the file's end
  kStopped = 2,       // a termination request
  kRunTimeError = 3,  // a fatal run-time error (code)
  kFailed = 4,        // an error screen (code is the exit code)
  kNotAtAll = 5,      // killed; a later run found it so
};

struct RunStart {
  RunKind kind = RunKind::kRun;
  std::uint64_t takes_back = 0;
  std::int16_t old_level = 0;
  std::int16_t new_level = 0;
  std::string old_text, new_text;
  platform::DateTime when;
  platform::FileIdentity file;
  std::uint16_t record_length = 0;
  std::string log_name;
};

struct RunEnd {
  EndHow how = EndHow::kDone;
  std::int32_t code = 0;
  std::uint32_t changed = 0;
  std::uint32_t hundredths = 0;
};

// The bytes of a change entry: the record and the name where it lies (its
// length byte and its bytes, copied as they are); 5 + the name's bytes.
inline std::size_t ChangeEntryBytes(const std::uint8_t* counted_name) { return std::size_t{counted_name[0]} + 6; }
// The entry's letter and record; its name follows from out + 5.
inline void PutChangeHead(std::uint8_t* out, std::uint32_t record) {
  out[0] = 'C';
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(record >> (8 * i));
}
inline void PutChangeEntry(std::uint8_t* out, std::uint32_t record, const std::uint8_t* counted_name) {
  PutChangeHead(out, record);
  std::memcpy(out + 5, counted_name, std::size_t{counted_name[0]} + 1);
}

// Bytes that grow by doubling as they are written to: room never written
// is never touched, so it costs no memory (unlike a vector's, which a
// resize fills).
class GrowingBytes {
 public:
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // Room for `wanted` bytes at least, the first `kept` of them as they were.
  void Grow(std::size_t wanted, std::size_t kept) {
    const std::size_t size = std::max(2 * size_, wanted);
    std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[size]);
    if (kept != 0) std::memcpy(more.get(), bytes_.get(), kept);
    bytes_ = std::move(more);
    size_ = size;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// A block under construction, in a buffer kept from block to block.
class BlockWriter {
 public:
  void Begin(std::uint64_t run, std::uint32_t sequence);
  void Start(const RunStart& start);
  // The change of `record`, with the name where it lies.
  void Change(std::uint32_t record, const std::uint8_t* counted_name) {
    PutChangeEntry(Room(ChangeEntryBytes(counted_name)), record, counted_name);
  }
  void NotMade(std::uint32_t record);
  void End(const RunEnd& end);
  // Appends entries made elsewhere (notes kept for the next block).
  void Append(const std::uint8_t* bytes, std::size_t count);
  // The block finished: its length and checksum in place.
  const std::uint8_t* Finish(std::size_t& count);
  bool HasEntries() const { return used_ > kHeaderBytes; }

 private:
  std::uint8_t* Room(std::size_t count) {
    if (used_ + count + kTrailerBytes > bytes_.size()) Grow(count);
    std::uint8_t* at = bytes_.data() + used_;
    used_ += count;
    return at;
  }
  void Grow(std::size_t count);
  static void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  GrowingBytes bytes_;
  std::size_t used_ = 0;
};

// Change entries gathered ahead of the block that will carry them, in a
// buffer kept from block to block: the changes of a load's batch, noted as
// the scan meets them and written in one block before any of them goes.
class ChangeEntries {
 public:
  // The name is read in kNameRoom bytes (a record is longer), and a name
  // that fits is copied as one block of that size, its tail then written
  // over by the next entry.
  void Add(std::uint32_t record, const std::uint8_t* counted_name) {
    const std::size_t n = ChangeEntryBytes(counted_name);
    if (used_ + n + kNameRoom > bytes_.size()) [[unlikely]] Grow(n + kNameRoom);
    std::uint8_t* out = bytes_.data() + used_;
    if (n <= 5 + kNameRoom) [[likely]] {
      PutChangeHead(out, record);
      std::memcpy(out + 5, counted_name, kNameRoom);
    } else {
      PutChangeEntry(out, record, counted_name);
    }
    used_ += n;
  }
  bool empty() const { return used_ == 0; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }

 private:
  static constexpr std::size_t kNameRoom = 32;
  void Grow(std::size_t count) { bytes_.Grow(used_ + count + 4096, used_); }

  GrowingBytes bytes_;
  std::size_t used_ = 0;
};

// The checksum of a block's bytes before its check field.
std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t count);

// A whole block found in the journal: where it lies and what it says.
struct Block {
  std::int64_t place = 0;
  std::uint64_t run = 0;
  std::uint32_t sequence = 0;
  const std::uint8_t* entries = nullptr;  // good until the next block is read
  std::size_t entries_size = 0;
};

// The length of the whole block at `bytes` (with `available` bytes there),
// or 0 when no whole, sound block starts there.
std::size_t SoundBlockAt(const std::uint8_t* bytes, std::size_t available);
Block BlockFrom(const std::uint8_t* bytes, std::int64_t place);

// What one block's entries say, entry by entry; false when an entry does
// not read whole (a fault of the writer, not of the disk).
struct EntryVisitor {
  virtual ~EntryVisitor() = default;
  virtual void Start(const RunStart&) {}
  virtual void Change(std::uint32_t, std::string_view) {}
  virtual void NotMade(std::uint32_t) {}
  virtual void End(const RunEnd&) {}
};
bool ReadEntries(const Block& block, EntryVisitor& visitor);

}  // namespace kestran::driver::journal
