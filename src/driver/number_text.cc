#include "driver/number_text.h"

#include "platform/text_helpers.h"

namespace kestran::driver {

platform::ShortString DecimalText(std::int32_t value) { return platform::IntegerText(value); }

platform::ShortString TwoDigitText(std::uint32_t value) {
  // Minutes are not limited, so the value may pass the signed range's middle
  // only in theory; the text is built from the unsigned value itself.
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  platform::ShortString text;
  if (n == 1) text += '0';
  while (n > 0) text += digits[--n];
  return text;
}

}  // namespace kestran::driver
