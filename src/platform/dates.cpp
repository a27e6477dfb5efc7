/*
 * Fills date and time pictures and turns calendar dates into 16-bit day numbers. Each formatter
 * edits a copy of the picture shortened by cut: find_run locates a run of letters, and fill_number
 * or fill_name overwrites it in place, so the text keeps its length. DateString goes through
 * DayNumber and WeekdayOfDayNumber to find the weekday. No state is kept between calls; the
 * current time comes from ClockNow.
 */
#include "platform/dates.h"

#include <cctype>

#include "platform/clock.h"

namespace telmor {
namespace {

constexpr size_t kPictureLength = 20;
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2078;

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, since it indexes the table; DayNumber checks it first.
int days_in_month(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

int full_year(int year) { return year >= 0 && year < 100 ? kFirstYear + year : year; }

// The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
// accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

// The first run of `letter` (lower case): its start and length, or false.
bool find_run(const std::string& s, char letter, size_t& start, size_t& length) {
  size_t at = s.find(letter);
  if (at == std::string::npos) at = s.find(static_cast<char>(std::toupper(letter)));
  if (at == std::string::npos) return false;
  size_t end = at;
  while (end < s.size() && lower(s[end]) == letter) ++end;
  start = at;
  length = end - at;
  return true;
}

// Works from the last place leftwards: 1991 in "yy" writes 1, then 9, and drops the 19. A negative
// value counts as 0.
void fill_number(std::string& s, char letter, long value) {
  size_t start, length;
  if (!find_run(s, letter, start, length)) return;
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  for (size_t i = length; i-- > 0;) {
    char& c = s[start + i];
    if (v > 0) {
      c = static_cast<char>('0' + v % 10);
      v /= 10;
    } else if (i == length - 1) {
      c = '0';  // the number 0 itself still shows its digit
    } else {
      // The place still holds its picture letter here, so its case picks the filler: 9 gives " 9"
      // in "HH" and "09" in "hh".
      c = is_upper(c) ? ' ' : '0';
    }
  }
}

// `name` null: blanks.
void fill_name(std::string& s, char letter, const char* name) {
  size_t start, length;
  if (!find_run(s, letter, start, length)) return;
  std::string_view n = name ? name : "";
  for (size_t i = 0; i < length; ++i) {
    char& c = s[start + i];
    char v = i < n.size() ? n[i] : ' ';
    c = is_upper(c) ? static_cast<char>(std::toupper(static_cast<unsigned char>(v))) : v;
  }
}

std::string cut(std::string_view picture) {
  return std::string(picture.substr(0, kPictureLength));
}

}  // namespace

int YearFromByte(uint8_t b) {
  if (b < 80) return 2000 + b;
  return kFirstYear + b;  // 80..99 are 1980..1999, 100 and up count from 1900
}

// The remainder of a negative year is negative in C++, so 100 is added: -1 gives 99.
uint8_t YearToByte(int year) {
  int y = year % 100;
  return static_cast<uint8_t>(y < 0 ? y + 100 : y);
}

uint16_t DayNumber(int day, int month, int year) {
  year = full_year(year);
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return 0;
  if (day < 1 || day > days_in_month(month, year)) return 0;
  long n = 0;
  for (int y = kFirstYear; y < year; ++y) n += leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) n += days_in_month(m, year);
  // 6 January 1991 is 33237 days for the years before it plus 5, so 33242; (33242 + 1) % 7 is 0, a
  // Sunday.
  n += day - 1;
  return static_cast<uint16_t>(n);
}

uint16_t DayNumber(const DateBytes& d) { return DayNumber(d.day, d.month, YearFromByte(d.year)); }

uint16_t TodayDayNumber() {
  LocalTime t = ClockNow();
  return DayNumber(t.day, t.month, t.year);
}

int WeekdayOfDayNumber(uint16_t n) { return n == 0 ? -1 : (n + 1) % 7; }

std::string DateString(std::string_view picture, int day, int month, int year) {
  std::string s = cut(picture);
  year = full_year(year);
  fill_number(s, 'm', month);
  fill_number(s, 'd', day);
  fill_number(s, 'y', year);
  // Names go in after the numbers, and the month before the weekday, because filled-in names
  // contain picture letters: the n of "Sunday" would be taken for the month's run.
  fill_name(s, 'n', month >= 1 && month <= 12 ? kMonthNames[month - 1] : nullptr);
  // An invalid date, like 1 January 1900, leaves the weekday blank, while its numbers are still
  // shown as given.
  int wd = WeekdayOfDayNumber(DayNumber(day, month, year));
  fill_name(s, 'w', wd < 0 ? nullptr : kDayNames[wd]);
  return s;
}

std::string DateString(std::string_view picture, const DateBytes& d) {
  return DateString(picture, d.day, d.month, YearFromByte(d.year));
}

std::string TodayString(std::string_view picture) {
  LocalTime t = ClockNow();
  return DateString(picture, t.day, t.month, t.year);
}

std::string TimeString(std::string_view picture, int hour, int minute, int second) {
  std::string s = cut(picture);
  if (size_t t = s.find('t'); t != std::string::npos) {
    s[t] = hour < 12 ? 'a' : 'p';
    // Done after a or p is chosen from the 24-hour value: 0 becomes 12 am, 12 stays 12 pm and 21
    // becomes 9 pm.
    if (hour == 0) hour = 12;
    else if (hour > 12) hour -= 12;
    if (size_t e = s.find('e'); e != std::string::npos) s[e] = 'm';
  }
  fill_number(s, 'h', hour);
  fill_number(s, 'm', minute);
  fill_number(s, 's', second);
  return s;
}

std::string SecondsString(std::string_view picture, uint32_t s) {
  return TimeString(picture, static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60),
                    static_cast<int>(s % 60));
}

uint32_t SecondsSinceMidnight() {
  // One clock reading serves all three parts, so they cannot straddle a change of minute or hour.
  LocalTime t = ClockNow();
  return static_cast<uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

}  // namespace telmor
