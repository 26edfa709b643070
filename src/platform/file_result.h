#pragma once
// What came of one call of the file services, as one value: the DOS result
// code (0 success), the system's words for a failure ("No space left on
// device", or a rule of the file services: "read-only (DOS attribute)"),
// and what the caller needs to know of it: another program holds what the
// call wanted (waiting may help), or waiting will not change it, and, for
// a read or a write, how many bytes came or went. The value
// is the caller's to keep: a file object keeps the value of its last
// failure, and nothing a later call does changes it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestran::platform {

class FileResult {
 public:
  FileResult() = default;
  // A bare code, with no words to it.
  FileResult(int code) : code_(code) {}  // NOLINT: every code is a result
  FileResult(int code, std::string_view reason) : code_(code), reason_(reason) {}

  // Another program holds the file or its bytes: waiting may clear it.
  static FileResult Held(int code, std::string_view reason) {
    FileResult result(code, reason);
    result.held_ = true;
    return result;
  }
  // A rule of the file services refused the call, in words that say what
  // was not done ("not followed: a link owned by nobody in a directory of
  // root's"); the refusal stands however long the program waits.
  static FileResult Refused(int code, std::string_view words) {
    FileResult result(code, words);
    result.says_all_ = true;
    result.final_ = true;
    return result;
  }
  // The refusal will not change however long the program waits (a file's
  // mode, permission, a directory where a file was named).
  FileResult&& Final() && {
    final_ = true;
    return std::move(*this);
  }
  // A read's or a write's result, with the bytes that came or went.
  FileResult&& WithBytes(std::uint32_t bytes) && {
    bytes_ = bytes;
    return std::move(*this);
  }
  // The same failure under another code.
  FileResult&& WithCode(int code) && {
    code_ = code;
    return std::move(*this);
  }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  std::string_view reason() const { return reason_; }
  bool held() const { return held_; }
  bool final() const { return final_; }
  // The words say what was not done as well (a link not followed).
  bool says_all() const { return says_all_; }
  // The bytes a read brought (fewer than asked with success: the file
  // ended) or a write put on the file, a failed one's before it failed.
  std::uint32_t bytes() const { return bytes_; }

  friend bool operator==(const FileResult& result, int code) { return result.code_ == code; }

 private:
  int code_ = 0;
  std::uint32_t bytes_ = 0;
  std::string reason_;
  bool held_ = false;
  bool final_ = false;
  bool says_all_ = false;
};

}  // namespace kestran::platform
