/*
 * Checks the date and time wording by putting a fake clock at a chosen moment and comparing the
 * text built from it. DateText and TimeOfDayText take no arguments, so the fixture's clock is
 * their input and has to be set before each expectation. The weekday is passed in with the date,
 * with 0 for Sunday.
 */
#include "support/date_time_text.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/test_services.h"

namespace kestran::support {
namespace {

class DateTimeTextTest : public ::testing::Test {
 protected:
  fakes::TestServices platform_;
  fakes::FakeClock& clock_ = platform_.clock;
};

TEST_F(DateTimeTextTest, DateSpellsOutWeekdayAndMonth) {
  struct Case {
    int year, month, day, weekday;
    const char* text;
  };
  const Case cases[] = {
      {1993, 1, 5, 2, "Tuesday January 5, 1993"},
      {2024, 12, 21, 6, "Saturday December 21, 2024"},
      {1999, 9, 29, 3, "Wednesday September 29, 1999"},
      {2000, 2, 13, 0, "Sunday February 13, 2000"},
      {2001, 3, 12, 1, "Monday March 12, 2001"},
      {2002, 4, 4, 4, "Thursday April 4, 2002"},
      {2003, 5, 30, 5, "Friday May 30, 2003"},
      {2004, 6, 1, 2, "Tuesday June 1, 2004"},
      {2005, 7, 31, 0, "Sunday July 31, 2005"},
      {2006, 8, 8, 2, "Tuesday August 8, 2006"},
      {2007, 10, 10, 3, "Wednesday October 10, 2007"},
      {2008, 11, 11, 2, "Tuesday November 11, 2008"},
      {980, 1, 1, 1, "Monday January 1, 980"},
  };
  for (const Case& c : cases) {
    clock_.SetDateTime(c.year, c.month, c.day, c.weekday, 10, 0, 0);
    EXPECT_EQ(DateText(), c.text);
  }
}

TEST_F(DateTimeTextTest, TimeOfDayOnATwelveHourClock) {
  struct Case {
    int hour, minute, second;
    const char* text;
  };
  // Hours 0 and 12 both read as 12, and from 13 on 12 is taken off, so 13:30:05 gives " 1:30:05
  // p.m." with a blank for the missing digit.
  const Case cases[] = {
      {0, 0, 0, "12:00:00 a.m."},  {0, 5, 9, "12:05:09 a.m."},   {9, 5, 7, " 9:05:07 a.m."},
      {11, 59, 59, "11:59:59 a.m."}, {12, 0, 0, "12:00:00 p.m."}, {13, 30, 5, " 1:30:05 p.m."},
      {23, 59, 59, "11:59:59 p.m."}, {1, 0, 0, " 1:00:00 a.m."},  {10, 10, 10, "10:10:10 a.m."},
      {12, 59, 1, "12:59:01 p.m."},  {21, 9, 0, " 9:09:00 p.m."},  {22, 0, 59, "10:00:59 p.m."},
  };
  for (const Case& c : cases) {
    // The trailing 99 is hundredths of a second; they are dropped, not rounded, so 11:59:59 does
    // not turn into 12:00:00.
    clock_.SetDateTime(2024, 12, 21, 6, c.hour, c.minute, c.second, 99);
    EXPECT_EQ(TimeOfDayText(), c.text);
  }
}

TEST_F(DateTimeTextTest, TimeTextIsThirteenCharactersAllDay) {
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute : {0, 9, 10, 59}) {
      clock_.SetDateTime(2024, 1, 1, 1, hour, minute, minute);
      EXPECT_EQ(TimeOfDayText().size(), 13u) << hour << ":" << minute;
    }
  }
}

TEST_F(DateTimeTextTest, EachCallReadsTheClockAnew) {
  clock_.SetDateTime(1999, 12, 30, 4, 23, 59, 59, 99);
  EXPECT_EQ(DateText(), "Thursday December 30, 1999");
  EXPECT_EQ(TimeOfDayText(), "11:59:59 p.m.");
  // 20 ms on from 23:59:59.99 carries into the next day, so both texts must change.
  clock_.Advance(20'000'000);  // past midnight
  EXPECT_EQ(TimeOfDayText(), "12:00:00 a.m.");
  EXPECT_EQ(DateText(), "Friday December 31, 1999");
}

TEST_F(DateTimeTextTest, AFieldOutOfRangeNamesNothing) {
  // Month 13 and weekday 7 lie just past their ranges. Both names come out empty while the blanks
  // after them stay, hence the two leading blanks.
  clock_.SetDateTime(1993, 13, 5, 7, 9, 5, 7);
  EXPECT_EQ(DateText(), "  5, 1993");
  clock_.SetDateTime(1993, 0, 5, -1, 9, 5, 7);
  EXPECT_EQ(DateText(), "  5, 1993");
}

}  // namespace
}  // namespace kestran::support
