/*
 * Builds display text from a date and time: the functions without arguments read the clock and
 * pass the value to the forms that take one. Each call reads the clock anew, so a date and a time
 * that must agree across midnight need one kept value passed to both.
 */
#include "support/date_time_text.h"

#include <string>

#include "platform/services.h"

namespace kestran::support {

namespace {

// Indexed by the weekday field directly, so 0 is Sunday.
constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};

// A clock field outside its range names nothing rather than reading past
// the table.
const char* NameAt(const char* const* names, int count, int index) {
  return (index >= 0 && index < count) ? names[index] : "";
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

dosrt::ShortString DateText() { return DateTextOf(platform::Sys().clock->Now()); }

dosrt::ShortString TimeOfDayText() { return TimeOfDayTextOf(platform::Sys().clock->Now()); }

dosrt::ShortString DateTextOf(const platform::DateTime& now) {
  std::string text = NameAt(kWeekdayNames, 7, now.weekday);
  text += ' ';
  // Months count from 1 and the table from 0; month 0 becomes index -1 and adds no name.
  text += NameAt(kMonthNames, 12, now.month - 1);
  text += ' ';
  text += std::to_string(now.day);
  text += ", ";
  text += std::to_string(now.year);
  return dosrt::ShortString(text);
}

dosrt::ShortString TimeOfDayTextOf(const platform::DateTime& now) {
  int hour = now.hour % 12;
  if (hour == 0) hour = 12;  // midnight and noon both read 12
  std::string text = std::to_string(hour);
  if (text.size() < 2) text = " " + text;
  text += ':' + TwoDigits(now.minute) + ':' + TwoDigits(now.second);
  // Tests the 24-hour field, since the reduced hour is 12 for both 0 and 12: 0 gives "12" with
  // a.m., 12 gives "12" with p.m.
  text += now.hour < 12 ? " a.m." : " p.m.";
  return dosrt::ShortString(text);
}

}  // namespace kestran::support
