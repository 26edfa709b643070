#pragma once
// The engine's buffered text file, counted in bytes, for the change log.
#include <cstdint>
#include <string_view>

#include "dosrt/short_string.h"
#include "dosrt/text_channel.h"
#include "recfile/file_object.h"
#include "recfile/retry.h"

namespace kestran::recfile {

using dosrt::ShortString;

class TextFile : public FileObject {
 public:
  TextFile() : FileObject(1) {}

  void Create();
  // mode 0 read, 1 write from empty, any other append (a missing file is
  // created): every write then goes to the file's end as it stands. The
  // text channel opens in its own fixed access and sharing for each mode.
  // A write that meets a retryable refusal goes through the retry loop.
  void Open(const ShortString& name, std::uint8_t mode);
  void WriteLine(std::string_view text);
  // One line of the two texts, one after the other.
  void WriteLine(std::string_view head, std::string_view tail) {
    WaitsAreFor(LogChannel.name());
    Keep(LogChannel.WriteLine(head, tail));
  }
  // Writes out the buffered lines, with no wait for the disk; sets IoStatus.
  void WriteOut();
  // Writes out the buffered lines and makes the file durable; sets IoStatus.
  void MakeDurable();
  void Close();

  std::int32_t OpenStatus = 0;
  double OpenStarted = 0;
  std::uint8_t Mode = 0;
  dosrt::TextChannel LogChannel;

 private:
  // One try of the open that Mode asks for; its result.
  platform::FileResult OpenAttempt();
  int OpenToAppend();
  // The channel's failure of `code`, with its words (none for a refusal of
  // the channel's own, as a write to a closed one).
  platform::FileResult FailureOf(int code) const {
    const platform::FileResult& failure = LogChannel.LastFailure();
    return failure.code() == code ? failure : platform::FileResult(code);
  }
  // IoStatus := code; a failure is kept as the last one.
  void Keep(int code) {
    IoStatus = code;
    if (code != 0) IoReason = FailureOf(code);
  }
};

}  // namespace kestran::recfile
