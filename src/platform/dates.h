// Date and time pictures. A picture is a text of at most 20 characters in
// which a run of one letter stands for a field: m month, d day, y year,
// n month name, w weekday name; h hour, m minute, s second, and t / e for
// "am" / "pm" (which also turn the hour to the 12-hour form).
//
//   DateString("www dd nnn yy", 6, 1, 1991)  -> "Sun 06 Jan 91"
//   DateString("mm-dd-yyyy", 6, 1, 1991)     -> "01-06-1991"
//   TimeString("hh:mm te", 21, 5, 3)         -> "09:05 pm"
//   TimeString("HH:mm:ss", 9, 5, 3)          -> " 9:05:03"
//
// Rules: a letter fills its first run only (the run starts at its first
// lower-case occurrence, else its first upper-case one, and goes right over
// the same letter in either case). Numbers fill from the right; places left
// over show "0" under a lower-case letter and a blank under an upper-case
// one; digits that do not fit are lost on the left. Names are cut or
// padded with blanks to the run and upper-cased under N or W.
//
// Day numbers count from 1 January 1900 (day 0); valid dates run from 1900
// to 2078, so every day fits 16 bits (31 December 2078 is day 65378).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmor {

// A date as the host stores it: one byte each for year, month and day.
struct DateBytes {
  uint8_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
};

// The host's two-digit year bytes: 0..79 are 2000..2079, 80..99 are
// 1980..1999 and 100..178 count from 1900. Written back as year mod 100.
int YearFromByte(uint8_t year_byte);
uint8_t YearToByte(int year);

// A year below 100 means 1900 + year; 0 for an invalid date.
uint16_t DayNumber(int day, int month, int year);
uint16_t DayNumber(const DateBytes& date);  // the year byte read as above
uint16_t TodayDayNumber();
// 0 = Sunday .. 6 = Saturday; -1 for day 0 (which has none).
int WeekdayOfDayNumber(uint16_t day_number);

std::string DateString(std::string_view picture, int day, int month, int year);
std::string DateString(std::string_view picture, const DateBytes& date);
std::string TodayString(std::string_view picture);

std::string TimeString(std::string_view picture, int hour, int minute, int second);
// TimeString of s div 3600, (s mod 3600) div 60, s mod 60.
std::string SecondsString(std::string_view picture, uint32_t seconds);
uint32_t SecondsSinceMidnight();

}  // namespace telmor
