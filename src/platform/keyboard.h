#pragma once

namespace kestran::platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // A key press is waiting to be read.
  virtual bool KeyWaiting() = 0;
  // Reads one key press (an escape sequence counts as one); returns its
  // first byte, or -1 when no key can come (end of input).
  virtual int ReadKey() = 0;
  // False once no key can ever come (standard input at its end or absent),
  // so a wait for a key returns at once in a batch run.
  virtual bool KeyCanCome() = 0;
};

}  // namespace kestran::platform
