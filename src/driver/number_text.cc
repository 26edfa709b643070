#include "driver/number_text.h"

#include <charconv>
#include <string_view>

#include "dosrt/text_helpers.h"

namespace kestran::driver {

dosrt::ShortString DecimalText(std::int32_t value) { return dosrt::IntegerText(value); }

dosrt::ShortString TwoDigitText(std::uint32_t value) {
  char digits[10];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  dosrt::ShortString text(end - digits == 1 ? "0" : "");
  return text + std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace kestran::driver
