/*
 * Turns a run's start, changes and end into checksummed blocks and back. On the writing side Begin
 * opens a block, the entry methods append to it, and Finish fills in its length and checksum, so
 * the next entry needs a new Begin. On the reading side SoundBlockAt must accept the bytes before
 * BlockFrom cuts them up, and ReadEntries then hands the entries to a visitor. Fields carry no
 * tags: ReadStart and ReadEnd depend on the exact order and widths that Start and End write, so
 * the two sides change together.
 */
#include "driver/journal_format.h"

#include <algorithm>

namespace kestran::driver::journal {

namespace {

// Starts at the highest byte and shifts down to the lowest: the bytes 2C 01 give 1, then 1 * 256 +
// 44 = 300.
std::uint64_t GetU(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Reads the entries of one block in order, as far as they read whole.
class EntryReader {
 public:
  EntryReader(const std::uint8_t* at, std::size_t size) : at_(at), end_(at + size) {}
  bool Done() const { return at_ == end_; }
  bool Ok() const { return ok_; }
  std::uint64_t U(int bytes) {
    if (!Have(static_cast<std::size_t>(bytes))) return 0;
    const std::uint64_t value = GetU(at_, bytes);
    at_ += bytes;
    return value;
  }
  // The view points into the block's own bytes, so it lasts no longer than they do. A failed
  // length byte reads as 0, and Have then still refuses because the failure sticks.
  std::string_view Counted() {
    const std::size_t n = static_cast<std::size_t>(U(1));
    if (!Have(n)) return {};
    std::string_view text(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return text;
  }

 private:
  // The first shortfall is final: at_ jumps to the end, so Done turns true, later reads give 0 or
  // empty text, and callers can read a whole entry and test Ok once.
  bool Have(std::size_t n) {
    if (ok_ && static_cast<std::size_t>(end_ - at_) >= n) return true;
    ok_ = false;
    at_ = end_;
    return false;
  }
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

RunStart ReadStart(EntryReader& in) {
  RunStart start;
  start.kind = static_cast<RunKind>(in.U(1));
  start.takes_back = in.U(8);
  // The two bytes go through a signed 16-bit type to bring negative levels back: FF FF becomes -1,
  // not 65535.
  start.old_level = static_cast<std::int16_t>(in.U(2));
  start.new_level = static_cast<std::int16_t>(in.U(2));
  start.old_text = in.Counted();
  start.new_text = in.Counted();
  start.when.year = static_cast<int>(in.U(2));
  start.when.month = static_cast<int>(in.U(1));
  start.when.day = static_cast<int>(in.U(1));
  start.when.weekday = static_cast<int>(in.U(1));
  start.when.hour = static_cast<int>(in.U(1));
  start.when.minute = static_cast<int>(in.U(1));
  start.when.second = static_cast<int>(in.U(1));
  start.file.device = in.U(8);
  start.file.inode = in.U(8);
  start.file.size = static_cast<std::int64_t>(in.U(8));
  start.record_length = static_cast<std::uint16_t>(in.U(2));
  start.log_name = in.Counted();
  return start;
}

RunEnd ReadEnd(EntryReader& in) {
  RunEnd end;
  end.how = static_cast<EndHow>(in.U(1));
  end.code = static_cast<std::int32_t>(in.U(4));
  end.changed = static_cast<std::uint32_t>(in.U(4));
  end.hundredths = static_cast<std::uint32_t>(in.U(4));
  return end;
}

}  // namespace

void BlockWriter::Begin(std::uint64_t run, std::uint32_t sequence) {
  used_ = 0;
  std::uint8_t* header = Room(kHeaderBytes);
  std::memcpy(header, kMagic, 4);
  // The length is not known yet; Finish writes it over this zero.
  PutU32(header + 4, 0);
  PutU32(header + 8, static_cast<std::uint32_t>(run));
  PutU32(header + 12, static_cast<std::uint32_t>(run >> 32));
  PutU32(header + 16, sequence);
}

// Keeps the used_ bytes already written. The trailer's room is part of every request, which lets
// Finish write its eight bytes without growing the buffer.
void BlockWriter::Grow(std::size_t count) {
  bytes_.Grow(used_ + count + kTrailerBytes + 4096, used_);
}

void BlockWriter::Append(const std::uint8_t* bytes, std::size_t count) {
  // An empty source may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (count != 0) std::memcpy(Room(count), bytes, count);
}

namespace {

// Entries of variable length, built field by field.
class EntryBytes {
 public:
  void U(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void Counted(std::string_view text) {
    // The length has one byte, so a text of 300 characters is cut to its first 255.
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    U(n, 1);
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

void BlockWriter::Start(const RunStart& start) {
  EntryBytes e;
  e.U('R', 1);
  e.U(static_cast<std::uint8_t>(start.kind), 1);
  e.U(start.takes_back, 8);
  e.U(static_cast<std::uint16_t>(start.old_level), 2);
  e.U(static_cast<std::uint16_t>(start.new_level), 2);
  e.Counted(start.old_text);
  e.Counted(start.new_text);
  e.U(static_cast<std::uint64_t>(start.when.year), 2);
  for (int field : {start.when.month, start.when.day, start.when.weekday, start.when.hour, start.when.minute,
                    start.when.second}) {
    e.U(static_cast<std::uint64_t>(field), 1);
  }
  e.U(start.file.device, 8);
  e.U(start.file.inode, 8);
  e.U(static_cast<std::uint64_t>(start.file.size), 8);
  e.U(start.record_length, 2);
  e.Counted(start.log_name);
  Append(e.bytes().data(), e.bytes().size());
}

void BlockWriter::NotMade(std::uint32_t record) {
  std::uint8_t* out = Room(5);
  out[0] = 'N';
  PutU32(out + 1, record);
}

void BlockWriter::End(const RunEnd& end) {
  std::uint8_t* out = Room(14);
  out[0] = 'E';
  out[1] = static_cast<std::uint8_t>(end.how);
  PutU32(out + 2, static_cast<std::uint32_t>(end.code));
  PutU32(out + 6, end.changed);
  PutU32(out + 10, end.hundredths);
}

// The length goes in first because the checksum covers it. A block with one NotMade entry has
// used_ = 20 + 5 = 25: total is 33, the check lies at 25 and the closing length at 29. The pointer
// returned is into the writer's buffer, which the next block overwrites.
const std::uint8_t* BlockWriter::Finish(std::size_t& count) {
  const auto total = static_cast<std::uint32_t>(used_ + kTrailerBytes);
  PutU32(bytes_.data() + 4, total);
  PutU32(bytes_.data() + used_, Checksum(bytes_.data(), used_));
  PutU32(bytes_.data() + used_ + 4, total);
  count = total;
  return bytes_.data();
}

// Two running sums of 64-bit words (Fletcher's way): a torn or shifted
// block changes them, and eight bytes cost one addition each.
std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t a = 0x4B4A4E4C, b = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    a += word;
    b += a;
  }
  // The 0 to 7 bytes left over are padded with zeros; adding count keeps inputs that differ only
  // in trailing zeros from summing alike. For 25 bytes, three words went through the loop and one
  // byte is left here.
  std::uint64_t last = 0;
  std::memcpy(&last, bytes + i, count - i);
  a += last + count;
  b += a;
  const std::uint64_t mixed = (b ^ (b >> 29)) * 0x9E3779B97F4A7C15ull ^ a;
  return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

std::size_t SoundBlockAt(const std::uint8_t* bytes, std::size_t available) {
  if (available < kHeaderBytes + kTrailerBytes || std::memcmp(bytes, kMagic, 4) != 0) return 0;
  const std::size_t total = static_cast<std::size_t>(GetU(bytes + 4, 4));
  // These bounds come before the trailer is read: they keep total - 8 from wrapping below zero and
  // the reads below within the available bytes.
  if (total < kHeaderBytes + kTrailerBytes || total > kLargestBlock || total > available) return 0;
  if (GetU(bytes + total - 4, 4) != total) return 0;
  if (GetU(bytes + total - 8, 4) != Checksum(bytes, total - kTrailerBytes)) return 0;
  return total;
}

// Takes the length as it stands, so the bytes must have passed SoundBlockAt first; a length under
// 28 would wrap entries_size. The entries are not copied and stay good only while `bytes` does.
Block BlockFrom(const std::uint8_t* bytes, std::int64_t place) {
  Block block;
  block.place = place;
  block.run = GetU(bytes + 8, 8);
  block.sequence = static_cast<std::uint32_t>(GetU(bytes + 16, 4));
  block.entries = bytes + kHeaderBytes;
  block.entries_size = static_cast<std::size_t>(GetU(bytes + 4, 4)) - kHeaderBytes - kTrailerBytes;
  return block;
}

bool ReadEntries(const Block& block, EntryVisitor& visitor) {
  EntryReader in(block.entries, block.entries_size);
  while (!in.Done()) {
    const auto letter = static_cast<char>(in.U(1));
    if (letter == 'R') {
      RunStart start = ReadStart(in);
      // Ok is asked before the visitor is called, so an entry cut short never reaches it, while
      // the entries before it have already been delivered.
      if (in.Ok()) visitor.Start(start);
    } else if (letter == 'C') {
      const auto record = static_cast<std::uint32_t>(in.U(4));
      const std::string_view name = in.Counted();
      if (in.Ok()) visitor.Change(record, name);
    } else if (letter == 'N') {
      const auto record = static_cast<std::uint32_t>(in.U(4));
      if (in.Ok()) visitor.NotMade(record);
    } else if (letter == 'E') {
      const RunEnd end = ReadEnd(in);
      if (in.Ok()) visitor.End(end);
    } else {
      // An unknown letter gives no way to tell how long its entry is, so nothing after it can be
      // read.
      return false;
    }
    if (!in.Ok()) return false;
  }
  return true;
}

}  // namespace kestran::driver::journal
