// TDateTime: days since 1899-12-30 with the time of day as the fraction, and its texts
// in the regional (Czech) form such as "1.11.2016 19:27:32".
#pragma once

#include <cstdint>

#include "rtl/ustring.h"

using TDateTime = double;

// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Date and time together; before 1899-12-30 the time counts away from zero, so that
// 1899-12-29 06:00 is -1.25.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

TDateTime Now();   // local time
TDateTime Date();
TDateTime Time();

// Regional texts: date "d.M.yyyy", time "H:mm:ss"; a date-time without a time part prints
// the date alone, as Delphi does.
String DateToStr(TDateTime dt);
String TimeToStr(TDateTime dt);
String DateTimeToStr(TDateTime dt);
// Accept "d.M.yyyy", "d.M.yyyy H:mm[:ss[.zzz]]", "H:mm[:ss]"; raise EConvertError
// "'%s' is not a valid date and time" / "'%s' is not a valid date" / "'%s' is not a valid time".
TDateTime StrToDateTime(StringView s);
TDateTime StrToDate(StringView s);
TDateTime StrToTime(StringView s);
bool TryStrToDateTime(StringView s, TDateTime& value);
bool TryStrToDate(StringView s, TDateTime& value);
bool TryStrToTime(StringView s, TDateTime& value);
// Delphi FormatDateTime patterns: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// am/pm, "c", '/' and ':' separators, quoted literals.
String FormatDateTime(StringView format, TDateTime dt);
// Fixed ISO form "yyyy-mm-dd hh:nn:ss" and its parser (no regional settings involved).
String DateTimeToISO(TDateTime dt);
bool TryISOToDateTime(StringView s, TDateTime& value);

// Unix time (seconds, UTC) <-> local TDateTime.
TDateTime UnixToDateTime(int64_t unixSeconds, bool localTime = true);
