#pragma once
// A keyboard that never has a key and calls the test at the first look for
// one: in a whole run, the closing wait, when the final screen stands with
// its windows.
#include <functional>

#include "platform/keyboard.h"

namespace kestran::fakes {

class WatchingKeyboard : public platform::Keyboard {
 public:
  std::function<void()> at_first_look;
  int looks = 0;
  bool KeyWaiting() override {
    if (looks++ == 0 && at_first_look) at_first_look();
    return false;
  }
  int ReadKey() override { return -1; }
  bool KeyCanCome() override { return true; }
};

}  // namespace kestran::fakes
