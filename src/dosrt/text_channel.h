#pragma once
// A text file over a DOS handle, as the run time keeps one: a name, a mode,
// and a buffer that lines collect in before they reach the file. Every
// operation returns a DOS or input/output result code (0 success); callers
// decide whether a failure is fatal (CheckIo) or pending (InOutRes).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dosrt/short_string.h"
#include "platform/file_result.h"

namespace kestran::dosrt {

class TextChannel {
 public:
  enum class Mode { kClosed, kInput, kOutput };

  TextChannel();
  ~TextChannel();
  TextChannel(const TextChannel&) = delete;
  TextChannel& operator=(const TextChannel&) = delete;

  // Binds the channel to a name, kept whole up to the 255 characters of a
  // counted text. The channel is then closed and back on its own buffer, so
  // SetBuffer comes after.
  void Assign(std::string_view name);
  // Lines collect in this buffer of `size` bytes (the caller owns it) in
  // place of the channel's own 128 bytes.
  void SetBuffer(std::uint8_t* buffer, std::uint16_t size);
  // How a write of the buffer that fails is tried again: `retry` gets the
  // failure and an attempt that writes on from where the last one stopped;
  // what it returns is the write's result. Without one (as after Assign)
  // the first failure stands.
  using Retry = platform::FileResult (*)(platform::FileResult failure, platform::FileResult (*attempt)(void*), void* context);
  void SetRetry(Retry retry) { retry_ = retry; }
  // What is written after a fragment (a file that ends inside a line when
  // it is opened to append, or a failed write that left part of a line)
  // starts on a line of its own: a line end goes first. Until Assign.
  void KeepLinesApart() { keep_lines_apart_ = true; }

  // Opens the existing file for reading.
  int Reset();
  // Creates the file, or empties an existing one, for writing.
  int Rewrite();
  // Opens the existing file for writing at its end, every write going to
  // the end as it then stands (another program's appends included); on a
  // disk file (not a device) a Ctrl-Z in its last 128 bytes cuts the file
  // at the first one first.
  int Append();

  // The text's bytes, then 13 and 10. The buffer reaches the file when it is
  // full (a failed write drops what it held) and, on a device, at each line
  // end. 105 when the channel is not open for writing.
  int WriteLine(std::string_view text);
  // One line of the two texts, one after the other. A line that fits in
  // the room left goes in here in one step, as the general way would put
  // it; a change's line is written so once per change.
  int WriteLine(std::string_view head, std::string_view tail) {
    const std::uint32_t at = position_;
    const std::size_t length = head.size() + tail.size() + 2;
    if (mode_ != Mode::kOutput || device_ || length >= std::size_t{buffer_size_} - at) {
      return WriteLineInParts(head, tail);
    }
    std::uint8_t* out = buffer_ + at;
    PutShort(out, head);
    out += head.size();
    PutShort(out, tail);
    out += tail.size();
    out[0] = '\r';
    out[1] = '\n';
    position_ = at + static_cast<std::uint32_t>(length);
    return 0;
  }
  // The text's bytes without a line end.
  int Write(std::string_view text);

  // Reading: true at the end of the data or when the next byte is a Ctrl-Z.
  int Eof(bool& at_end);
  // One line: the bytes up to a line end or Ctrl-Z, at most 255 of them; the
  // rest of the line and its end are skipped. CR LF, CR alone and LF alone
  // each end one line, so files written on DOS, old Macs and Linux all read.
  int ReadLine(ShortString& line);

  // Writes out the buffer as a full one goes out, so a reader of the file
  // is not far behind (output mode); 105 when not open for writing.
  int WriteOut();
  // The file system keeps the sharing lock of the open: no other writer
  // that takes one writes the file meanwhile.
  bool HeldAlone() const;

  // Writes out the buffer and makes the file's contents durable (output
  // mode; a device only gets the buffer); 105 when not open for writing.
  int Sync();

  // Writes out the buffer (output mode) and closes; 103 when not open.
  int Close();

  Mode mode() const { return mode_; }
  // The file services' result of the channel's last failed call: the code
  // and the system's words, kept until another call fails.
  const platform::FileResult& LastFailure() const { return failure_; }
  const std::string& name() const { return name_; }

  // What failed writes dropped, for a writer that must say what its file
  // lacks. The bytes written are counted in parts that the writer begins in
  // turn (0 from the open: a header, say; 1 the body; 2 a closing block);
  // each lost line end is counted in the part its line was written in.
  static constexpr int kParts = 3;
  void BeginPart(int part);
  std::uint32_t LinesLost(int part) const { return lost_lines_[part]; }
  bool AnyLost() const { return lost_any_; }
  // No write reached the file after the first loss: what was lost is the end.
  bool LostToTheEnd() const { return lost_any_ && !written_after_loss_; }
  // The system's reason for the first loss.
  std::string_view LossReason() const { return {loss_reason_, loss_reason_length_}; }

 private:
  // A text of a line's length in at most four word moves, which read and
  // write its own bytes alone (overlapping where it is not a multiple of
  // eight), and no call; a longer one through memcpy. An empty view may
  // carry no pointer at all, which memcpy must not see.
  static void PutShort(std::uint8_t* out, std::string_view text) {
    const char* from = text.data();
    const std::size_t n = text.size();
    std::uint64_t a, b, c, d;
    if (n >= 8 && n <= 16) {
      std::memcpy(&a, from, 8);
      std::memcpy(&d, from + n - 8, 8);
      std::memcpy(out, &a, 8);
      std::memcpy(out + n - 8, &d, 8);
    } else if (n > 16 && n <= 32) {
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + 8, 8);
      std::memcpy(&c, from + n - 16, 8);
      std::memcpy(&d, from + n - 8, 8);
      std::memcpy(out, &a, 8);
      std::memcpy(out + 8, &b, 8);
      std::memcpy(out + n - 16, &c, 8);
      std::memcpy(out + n - 8, &d, 8);
    } else if (n != 0) {
      std::memcpy(out, from, n);
    }
  }

  int Flush();
  // The general way: the buffer may fill on the way, or reach a device.
  int WriteLineInParts(std::string_view head, std::string_view tail);
  void CountLoss(std::uint64_t from, std::uint64_t to);
  // Byte `at` of the stream (in the buffer) ends a line.
  bool EndsALine(std::uint64_t at) const;
  int PartOf(std::uint64_t at) const;
  // The first line end among the written bytes [from, to), when a loss
  // broke its line, is counted lost.
  void CountTheBrokenLinesEnd(std::uint64_t from, std::uint64_t to);
  // A line given up part-way at a failed write (`code`), which it returns.
  int GiveUpTheLine(int code);
  // A line end first in the empty buffer, when the file ends inside a line.
  void StartALineOfItsOwn();
  int Fill();
  // The result's code, the result kept when it is a failure.
  int Kept(platform::FileResult result);
  int OpenExisting(std::uint8_t open_mode);
  // Closes what is open and empties the buffer before a new open.
  void StartAfresh();
  // Takes over a freshly opened handle, telling a device from a disk file.
  int TakeHandle(int handle);

  std::string name_;
  platform::FileResult failure_;
  Retry retry_ = nullptr;
  Mode mode_ = Mode::kClosed;
  int handle_ = -1;
  bool device_ = false;
  std::uint8_t own_buffer_[128] = {};
  std::uint8_t* buffer_ = own_buffer_;
  std::uint16_t buffer_size_ = sizeof own_buffer_;
  std::uint32_t position_ = 0;  // next byte of the buffer
  std::uint32_t filled_ = 0;    // bytes of input in the buffer

  std::uint64_t flushed_ = 0;   // bytes of output that left the buffer, written or not
  std::uint8_t last_flushed_byte_ = 0;
  std::uint64_t part_start_[kParts] = {0, UINT64_MAX, UINT64_MAX};
  std::uint32_t lost_lines_[kParts] = {};
  bool lost_any_ = false;
  bool written_after_loss_ = false;
  bool line_broken_ = false;  // a loss ended inside a line whose end is still to come
  bool file_ends_mid_line_ = false;  // what reached the file ends inside a line
  bool keep_lines_apart_ = false;
  std::uint64_t own_line_end_ = UINT64_MAX;  // the LF of the line end put after a fragment
  char loss_reason_[120] = {};
  std::size_t loss_reason_length_ = 0;
};

}  // namespace kestran::dosrt
