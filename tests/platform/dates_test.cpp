#include "platform/dates.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace telmor {
namespace {

TEST(DatePictures, FillFieldsByTheirFirstRun) {
  struct Case {
    const char* picture;
    int day, month, year;
    const char* want;
  } cases[] = {
      {"www dd nnn yy", 6, 1, 1991, "Sun 06 Jan 91"},
      {"mm-dd-yyyy", 6, 1, 1991, "01-06-1991"},
      {"mm-dd-yy", 6, 1, 91, "01-06-91"},          // below 100 is 19xx
      {"www mm-dd-yy", 31, 12, 2078, "Sat 12-31-78"},
      {"WWW NNN", 6, 1, 1991, "SUN JAN"},          // upper-cased under N and W
      {"wwW nnN", 6, 1, 1991, "SuN JaN"},          // per character
      {"Www Nnn", 6, 1, 1991, "WSu NJa"},          // the run starts at the lower case
      {"wwwwwwwwwww", 6, 1, 1991, "Sunday     "},  // padded
      {"nnnnnnnnn", 6, 9, 1991, "September"},
      {"MM/DD/YY", 6, 1, 1991, " 1/ 6/91"},        // blanks under upper case
      {"mM/Dd", 6, 1, 1991, "01/D6"},              // a run takes either case, starts lower
      {"y", 6, 1, 1991, "1"},                      // digits lost on the left
      {"yyyyyy", 6, 1, 1991, "001991"},
      {"dd mm dd", 6, 1, 1991, "06 01 dd"},        // the first run only
      {"Dd d", 6, 1, 1991, "D6 d"},                // a lower-case run first
      {"nnn", 6, 13, 1991, "   "},                 // no such month
      {"www", 30, 2, 1991, "   "},                 // no such day
      {"www", 1, 1, 2079, "   "},                  // past the last valid year
      {"www", 1, 1, 1900, "   "},                  // day 0 has no weekday
      {"www", 2, 1, 1900, "Tue"},
      {"ab-cd", 6, 1, 1991, "ab-c6"},               // other letters stay, any d is the day
      {"dd-mm-yyyy dd-mm-yyyy x", 6, 1, 1991, "06-01-1991 dd-mm-yyy"},  // cut at 20
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateString(c.picture, c.day, c.month, c.year), c.want) << c.picture;
}

TEST(TimePictures, TwelveAndTwentyFourHours) {
  struct Case {
    const char* picture;
    int h, m, s;
    const char* want;
  } cases[] = {
      {"hh:mm te", 21, 5, 3, "09:05 pm"},
      {"hh:mm te", 0, 0, 0, "12:00 am"},
      {"hh:mm te", 12, 30, 0, "12:30 pm"},
      {"hh:mm te", 11, 59, 0, "11:59 am"},
      {"HH:mm te", 13, 1, 0, " 1:01 pm"},
      {"hh:mm:ss", 21, 5, 3, "21:05:03"},
      {"HH:mm:ss", 9, 5, 3, " 9:05:03"},
      {"hh:mm:ss", 9, 5, 3, "09:05:03"},
      {"HH:mm:ss", 0, 0, 0, " 0:00:00"},
      {"hh:mm:ss tE", 21, 5, 3, "09:05:03 pE"},  // only a lower-case e
      {"HH:MM T", 21, 5, 3, "21: 5 T"},           // T is no 12-hour mark
  };
  for (const auto& c : cases) EXPECT_EQ(TimeString(c.picture, c.h, c.m, c.s), c.want) << c.picture;
}

TEST(TimePictures, SecondsSplitIntoHoursMinutesSeconds) {
  EXPECT_EQ(SecondsString("hh:mm:ss", 21 * 3600 + 5 * 60 + 3), "21:05:03");
  EXPECT_EQ(SecondsString("mm:ss", 3725), "02:05");  // an hour and more: the hour drops out
  EXPECT_EQ(SecondsString("mm:ss", 0), "00:00");
  EXPECT_EQ(SecondsString("hh:mm:ss", 100 * 3600), "00:00:00");
}

TEST(DayNumbers, CountFromTheFirstOf1900) {
  struct Case {
    int day, month, year;
    uint16_t want;
  } cases[] = {
      {1, 1, 1900, 0},     {2, 1, 1900, 1},       {1, 3, 1900, 59},   // 1900 is no leap year
      {6, 1, 1991, 33242}, {6, 1, 91, 33242},     {29, 2, 2000, 36583},
      {31, 12, 2078, 65378},
      {1, 1, 2079, 0},     {29, 2, 1900, 0},      {31, 4, 1991, 0},   {0, 1, 1991, 0},
      {1, 0, 1991, 0},     {1, 13, 1991, 0},      {1, 1, 1899, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DayNumber(c.day, c.month, c.year), c.want) << c.day << "." << c.month << "." << c.year;
  EXPECT_EQ(WeekdayOfDayNumber(0), -1);
  EXPECT_EQ(WeekdayOfDayNumber(33242), 0);  // a Sunday
  EXPECT_EQ(WeekdayOfDayNumber(65378), 6);  // a Saturday
}

TEST(YearBytes, TwoDigitYearsReadThroughTheWindow) {
  struct Case {
    uint8_t byte;
    int year;
  } cases[] = {{0, 2000}, {26, 2026}, {79, 2079}, {80, 1980}, {95, 1995}, {99, 1999}, {100, 2000}, {126, 2026}, {178, 2078}};
  for (const auto& c : cases) EXPECT_EQ(YearFromByte(c.byte), c.year) << int(c.byte);
  EXPECT_EQ(YearToByte(2026), 26);
  EXPECT_EQ(YearToByte(1995), 95);
  EXPECT_EQ(YearToByte(2000), 0);
  EXPECT_EQ(DayNumber(DateBytes{26, 3, 1}), DayNumber(1, 3, 2026));
  EXPECT_EQ(DateString("mm-dd-yyyy", DateBytes{95, 12, 24}), "12-24-1995");
  EXPECT_EQ(DayNumber(DateBytes{0, 0, 0}), 0);  // a zeroed date stays invalid
}

TEST(Today, ReadsTheClock) {
  FakeClock clock({1991, 1, 6, 21, 5, 3, 0});
  SetClockSource(&clock);
  EXPECT_EQ(TodayString("www dd nnn yy"), "Sun 06 Jan 91");
  EXPECT_EQ(TodayString("mm-dd-yyyy"), "01-06-1991");
  EXPECT_EQ(TodayDayNumber(), 33242);
  EXPECT_EQ(SecondsSinceMidnight(), 21u * 3600 + 5 * 60 + 3);
  EXPECT_EQ(SecondsString("hh:mm te", SecondsSinceMidnight()), "09:05 pm");
  clock.Advance(3 * 3600 * 1000);  // past midnight
  EXPECT_EQ(TodayString("mm-dd-yy"), "01-07-91");
  EXPECT_EQ(SecondsString("hh:mm:ss", SecondsSinceMidnight()), "00:05:03");
  SetClockSource(nullptr);
}

}  // namespace
}  // namespace telmor
