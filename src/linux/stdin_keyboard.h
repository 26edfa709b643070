#pragma once
// Standard input as the keyboard. A key is waiting when a byte can be read
// at once; reading a key takes every byte of one key press (an escape
// sequence, a UTF-8 character), so nothing is left over for the shell. At the
// end of input, or with no standard input at all, no key can ever come.
#include <cstddef>
#include <cstdint>

#include "platform/keyboard.h"

namespace kestran::linux {

class StdinKeyboard : public platform::Keyboard {
 public:
  explicit StdinKeyboard(int input_fd = 0);

  bool KeyWaiting() override;
  // The first byte of the next key press; -1 at the end of input. With
  // nothing waiting it waits for a key, unless a termination request comes.
  int ReadKey() override;
  bool KeyCanCome() override;

  // No key can come any more.
  bool at_end() const { return at_end_ && count_ == 0; }

 private:
  // Takes one more byte into the look-ahead if one can be read at once.
  bool Fill();
  // The next byte if one is there (read at once), without taking it.
  int Peek();
  int Take();
  void TakeEscapeRest();
  void TakeContinuations(int lead);

  int fd_;
  bool at_end_ = false;
  // Look-ahead: bytes read but not yet handed out (one key press at most).
  static constexpr std::size_t kLookAhead = 64;
  std::uint8_t bytes_[kLookAhead];
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kestran::linux
