#include "dosrt/text_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dosrt/termination.h"
#include "platform/result_codes.h"
#include "platform/services.h"

namespace kestran::dosrt {

namespace {


constexpr std::uint8_t kOpenRead = 0;
constexpr std::uint8_t kOpenReadWrite = 2;
constexpr std::uint8_t kOpenAppend = kOpenReadWrite | platform::kOpenAppending;
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint32_t kEndMarkWindow = 128;
// Past its 255 bytes a line is skipped to its end; on a device, which may
// never end (/dev/zero), at most this much of it.
constexpr std::uint32_t kMostSkippedOnDevice = 4096;

platform::FileSystem& Files() { return *platform::Sys().files; }

}  // namespace

TextChannel::TextChannel() = default;

// The handle of a channel that was never closed stays with the file layer,
// which closes it at its end; the buffered bytes are lost, as on DOS.
TextChannel::~TextChannel() = default;

void TextChannel::Assign(std::string_view name) {
  // A fresh binding, as the run time makes it: closed, with its own buffer.
  name_.assign(name.substr(0, std::min(name.size(), ShortString::kCapacity)));
  failure_ = {};
  retry_ = nullptr;
  mode_ = Mode::kClosed;
  handle_ = -1;
  device_ = false;
  buffer_ = own_buffer_;
  buffer_size_ = sizeof own_buffer_;
  position_ = 0;
  filled_ = 0;
  flushed_ = 0;
  last_flushed_byte_ = 0;
  // Until a later part is begun, everything belongs to the parts before it.
  std::fill(std::begin(part_start_), std::end(part_start_), UINT64_MAX);
  part_start_[0] = 0;
  std::fill(std::begin(lost_lines_), std::end(lost_lines_), 0);
  lost_any_ = false;
  written_after_loss_ = false;
  line_broken_ = false;
  file_ends_mid_line_ = false;
  keep_lines_apart_ = false;
  own_line_end_ = UINT64_MAX;
  loss_reason_length_ = 0;
}

void TextChannel::BeginPart(int part) {
  part_start_[part] = flushed_ + position_;
}

// Counts the line ends among the dropped bytes [from, to) of the stream
// (the buffer still holds them), each in its part.
void TextChannel::CountLoss(std::uint64_t from, std::uint64_t to) {
  if (!lost_any_) {
    std::string_view reason = failure_.reason();
    if (reason.empty()) reason = "the write failed";
    loss_reason_length_ = std::min(reason.size(), sizeof loss_reason_);
    std::memcpy(loss_reason_, reason.data(), loss_reason_length_);
  }
  lost_any_ = true;
  written_after_loss_ = false;
  for (std::uint64_t at = from; at < to; ++at) {
    if (EndsALine(at)) ++lost_lines_[PartOf(at)];
  }
  // A line whose end comes after the lost bytes is lost all the same.
  if (from < to) line_broken_ = !EndsALine(to - 1);
}

bool TextChannel::EndsALine(std::uint64_t at) const {
  // A line end is CR LF; a lone LF inside a text (a name can hold any
  // byte) ends no line, nor does the line end put after a fragment.
  if (buffer_[at - flushed_] != kLf || at == own_line_end_) return false;
  const std::uint8_t before = at > flushed_ ? buffer_[at - flushed_ - 1] : last_flushed_byte_;
  return before == kCr;
}

int TextChannel::PartOf(std::uint64_t at) const {
  int part = kParts - 1;
  while (part > 0 && at < part_start_[part]) --part;
  return part;
}

void TextChannel::CountTheBrokenLinesEnd(std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; line_broken_ && at < to; ++at) {
    if (!EndsALine(at)) continue;
    ++lost_lines_[PartOf(at)];
    line_broken_ = false;
  }
}

void TextChannel::SetBuffer(std::uint8_t* buffer, std::uint16_t size) {
  if (buffer == nullptr || size == 0) {
    buffer_ = own_buffer_;
    buffer_size_ = sizeof own_buffer_;
  } else {
    buffer_ = buffer;
    buffer_size_ = size;
  }
  // Whatever the old buffer held is gone with it.
  position_ = 0;
  filled_ = 0;
}

void TextChannel::StartAfresh() {
  if (mode_ != Mode::kClosed) Close();
  position_ = 0;
  filled_ = 0;
  file_ends_mid_line_ = false;
}

int TextChannel::Kept(platform::FileResult result) {
  const int code = result.code();
  if (code != 0) failure_ = std::move(result);
  return code;
}

int TextChannel::TakeHandle(int handle) {
  bool device = false;
  if (int code = Kept(Files().IsDevice(handle, device))) {
    Files().Close(handle);
    return code;
  }
  handle_ = handle;
  device_ = device;
  return 0;
}

int TextChannel::OpenExisting(std::uint8_t open_mode) {
  StartAfresh();
  int handle = -1;
  if (int code = Kept(Files().Open(name_, open_mode, handle))) return code;
  return TakeHandle(handle);
}

int TextChannel::Reset() {
  if (int code = OpenExisting(kOpenRead)) return code;
  mode_ = Mode::kInput;
  return 0;
}

int TextChannel::Rewrite() {
  StartAfresh();
  int handle = -1;
  if (int code = Kept(Files().Create(name_, handle))) return code;
  if (int code = TakeHandle(handle)) return code;
  mode_ = Mode::kOutput;
  return 0;
}

namespace {

// Cuts a disk file at the first end-of-file mark among its last 128 bytes
// and leaves the handle at the (new) end; `mid_line` when the file then
// ends inside a line (a fragment a failed write left).
platform::FileResult CutAtEndMark(platform::FileSystem& files, int handle, bool& mid_line) {
  mid_line = false;
  std::int64_t size = 0;
  if (platform::FileResult sized = files.Size(handle, size); !sized.ok()) return sized;
  if (size == 0) return files.Seek(handle, 0);
  std::int64_t start = std::max<std::int64_t>(0, size - kEndMarkWindow);
  std::uint8_t tail[kEndMarkWindow];
  if (platform::FileResult sought = files.Seek(handle, start); !sought.ok()) return sought;
  platform::FileResult read = files.Read(handle, tail, static_cast<std::uint32_t>(size - start));
  if (!read.ok()) return read;
  const std::uint32_t done = read.bytes();
  const std::uint8_t* mark = std::find(tail, tail + done, kCtrlZ);
  mid_line = mark != tail && mark[-1] != kLf;
  if (mark != tail + done) {
    size = start + (mark - tail);
    if (platform::FileResult sought = files.Seek(handle, size); !sought.ok()) return sought;
    if (platform::FileResult cut = files.Truncate(handle); !cut.ok()) return cut;
  }
  return files.Seek(handle, size);
}

}  // namespace

int TextChannel::Append() {
  if (int code = OpenExisting(kOpenAppend)) return code;
  if (!device_) {
    if (int code = Kept(CutAtEndMark(Files(), handle_, file_ends_mid_line_))) {
      Files().Close(handle_);
      handle_ = -1;
      return code;
    }
  }
  mode_ = Mode::kOutput;
  StartALineOfItsOwn();
  return 0;
}

namespace {

// A write of the buffer's first `count` bytes, on from the `done` that went.
struct BufferWrite {
  int handle;
  const std::uint8_t* bytes;
  std::uint32_t count;
  std::uint32_t done;
};

platform::FileResult WriteOn(void* context) {
  auto* write = static_cast<BufferWrite*>(context);
  platform::FileResult written = Files().Write(write->handle, write->bytes + write->done, write->count - write->done);
  write->done += written.bytes();
  return written.ok() && write->done < write->count ? platform::FileResult(platform::dos::kWriteFault) : written;
}

}  // namespace

int TextChannel::Flush() {
  if (position_ == 0) return 0;
  std::uint32_t count = position_;
  // Written or not, the bytes leave the buffer: a failed write drops them.
  position_ = 0;
  BufferWrite write{handle_, buffer_, count, 0};
  platform::FileResult written = WriteOn(&write);
  if (!written.ok() && retry_ != nullptr) written = retry_(std::move(written), WriteOn, &write);
  const int code = Kept(std::move(written));
  const std::uint32_t done = write.done;
  // The bytes that went end a line an earlier loss broke, if one did.
  CountTheBrokenLinesEnd(flushed_, flushed_ + done);
  if (done > 0) file_ends_mid_line_ = !EndsALine(flushed_ + done - 1) && flushed_ + done - 1 != own_line_end_;
  if (code == 0) {
    written_after_loss_ = true;
  } else {
    CountLoss(flushed_ + done, flushed_ + count);
  }
  last_flushed_byte_ = buffer_[count - 1];
  flushed_ += count;
  // What comes next is never glued to a fragment the failure left.
  if (code != 0) StartALineOfItsOwn();
  return code;
}

int TextChannel::Write(std::string_view text) {
  if (mode_ != Mode::kOutput) return platform::dos::kNotOpenForOutput;
  while (!text.empty()) {
    std::size_t room = buffer_size_ - position_;
    std::size_t n = std::min(room, text.size());
    std::memcpy(buffer_ + position_, text.data(), n);
    position_ += static_cast<std::uint32_t>(n);
    text.remove_prefix(n);
    if (position_ == buffer_size_) {
      if (int code = Flush()) return code;
    }
  }
  return 0;
}

int TextChannel::WriteLine(std::string_view text) { return WriteLine(text, {}); }

int TextChannel::WriteLineInParts(std::string_view head, std::string_view tail) {
  for (const std::string_view text : {head, tail, std::string_view("\r\n")}) {
    if (const int code = Write(text)) return GiveUpTheLine(code);
  }
  // A device gets each line as soon as it is whole.
  return device_ ? Flush() : 0;
}

int TextChannel::GiveUpTheLine(int code) {
  // Its first bytes went with the failed write and the rest is never
  // written: the line is lost, though no line end of it ever is.
  if (line_broken_) ++lost_lines_[PartOf(flushed_ + position_)];
  line_broken_ = false;
  return code;
}

void TextChannel::StartALineOfItsOwn() {
  // Only ever right after a flush or the open: the buffer is empty.
  if (!keep_lines_apart_ || !file_ends_mid_line_ || position_ != 0 || buffer_size_ < 2) return;
  buffer_[0] = kCr;
  buffer_[1] = kLf;
  position_ = 2;
  own_line_end_ = flushed_ + 1;
  file_ends_mid_line_ = false;
}

int TextChannel::Fill() {
  position_ = 0;
  filled_ = 0;
  // A long read (a huge file, a device that never ends) gives way to a
  // termination request between two buffers.
  if (PendingTermination() != 0) {
    return Kept(platform::FileResult(platform::dos::kReadFault, "a termination request came"));
  }
  platform::FileResult read = Files().Read(handle_, buffer_, buffer_size_);
  if (int code = Kept(read)) return code;
  filled_ = read.bytes();
  return 0;
}

int TextChannel::Eof(bool& at_end) {
  at_end = true;
  if (mode_ != Mode::kInput) return platform::dos::kNotOpenForInput;
  if (position_ == filled_) {
    if (int code = Fill()) return code;
  }
  at_end = position_ == filled_ || buffer_[position_] == kCtrlZ;
  return 0;
}

int TextChannel::ReadLine(ShortString& line) {
  line = ShortString();
  if (mode_ != Mode::kInput) return platform::dos::kNotOpenForInput;
  char text[ShortString::kCapacity];
  std::size_t length = 0;
  std::uint32_t skipped = 0;
  // The line's bytes up to a line end or Ctrl-Z; past 255 of them the rest
  // is skipped.
  for (;;) {
    if (position_ == filled_) {
      if (int code = Fill()) return code;
      if (filled_ == 0) break;
    }
    std::uint8_t byte = buffer_[position_];
    if (byte == kCr || byte == kLf || byte == kCtrlZ) break;
    if (length < sizeof text) {
      text[length++] = static_cast<char>(byte);
    } else if (device_ && ++skipped > kMostSkippedOnDevice) {
      break;
    }
    ++position_;
  }
  line = ShortString(std::string_view(text, length));
  // CR LF, CR alone and LF alone each end one line; a Ctrl-Z stays as the end.
  if (position_ < filled_ && buffer_[position_] == kLf) {
    ++position_;
  } else if (position_ < filled_ && buffer_[position_] == kCr) {
    ++position_;
    if (position_ == filled_) {
      if (int code = Fill()) return code;
    }
    if (position_ < filled_ && buffer_[position_] == kLf) ++position_;
  }
  return 0;
}

int TextChannel::WriteOut() {
  if (mode_ != Mode::kOutput) return platform::dos::kNotOpenForOutput;
  return Flush();
}

bool TextChannel::HeldAlone() const {
  return mode_ != Mode::kClosed && Files().SharingRefused(handle_).empty() && Files().LocksRefused(handle_).empty();
}

int TextChannel::Sync() {
  if (mode_ != Mode::kOutput) return platform::dos::kNotOpenForOutput;
  if (int code = Flush()) return code;
  return device_ ? 0 : Kept(Files().Sync(handle_));
}

int TextChannel::Close() {
  if (mode_ == Mode::kClosed) return platform::dos::kFileNotOpen;
  int code = mode_ == Mode::kOutput ? Flush() : 0;
  int close_code = Kept(Files().Close(handle_));
  mode_ = Mode::kClosed;
  handle_ = -1;
  position_ = 0;
  filled_ = 0;
  return code != 0 ? code : close_code;
}

}  // namespace kestran::dosrt
