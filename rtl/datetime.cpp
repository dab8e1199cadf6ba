// TDateTime arithmetic (proleptic Gregorian calendar, day 0 = 1899-12-30) and the regional
// date-time texts, with the negative-date rules of the runtime the system was written for.
#include "rtl/datetime.h"

#include <cmath>

#include "rtl/sysutils.h"
#include "rtl/system.h"

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Day number of 1899-12-30 counted from 0001-01-01 as day 1.
constexpr int64_t kDateDelta = 693594;

// Days from 1970-01-01 of a civil date (valid for any year of the proleptic calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 is 25569 days before 1970-01-01.
constexpr int64_t kUnixDelta = 25569;

// The date-time as whole days and milliseconds of the day: the fraction is the time of
// day whatever the sign of the value, rounded to the millisecond.
struct TTimeStamp {
  int64_t Days;  // days from 1899-12-30
  int64_t MSecs; // 0 .. 86399999
};

TTimeStamp ToTimeStamp(TDateTime dt) {
  double ms = std::round(dt * kMSecsPerDay);
  if (!(std::fabs(ms) < 9.0e17)) ms = 0;  // NaN or beyond any calendar
  int64_t t = static_cast<int64_t>(ms);
  return {t / kMSecsPerDay, (t < 0 ? -t : t) % kMSecsPerDay};
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError(u"Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  CivilFromDays(ToTimeStamp(dt).Days - kUnixDelta, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  int64_t ms = ToTimeStamp(dt).MSecs;
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

int DayOfWeek(TDateTime dt) {
  int64_t d = ToTimeStamp(dt).Days + kDateDelta;  // 0001-01-01 (a Monday) is day 1
  int64_t r = d % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime Now() {
  int64_t secs = 0;
  int micros = 0;
  SystemServices::CurrentTime(secs, micros);
  SystemServices::TLocalTime lt;
  if (!SystemServices::LocalTime(secs, lt)) return UnixToDateTime(secs, false);
  return ComposeDateTime(EncodeDate(lt.Year, lt.Month, lt.Day), EncodeTime(lt.Hour, lt.Minute, lt.Second, micros / 1000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  TDateTime n = Now();
  return n - std::trunc(n);
}

TDateTime UnixToDateTime(int64_t unixSeconds, bool localTime) {
  if (!localTime) return static_cast<double>(kUnixDelta) + static_cast<double>(unixSeconds) / 86400.0;
  SystemServices::TLocalTime lt;
  TDateTime date;
  if (!SystemServices::LocalTime(unixSeconds, lt) || !TryEncodeDate(lt.Year, lt.Month, lt.Day, date))
    return static_cast<double>(kUnixDelta) + static_cast<double>(unixSeconds) / 86400.0;
  return ComposeDateTime(date, EncodeTime(lt.Hour, lt.Minute, lt.Second, 0));
}

// ---------------------------------------------------------------------------
// FormatDateTime

namespace {

void AppendNumber(String& out, int64_t v, int minDigits) {
  char buf[24];
  int n = 0;
  bool neg = v < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) out += u'-';
  for (int i = n; i < minDigits; ++i) out += u'0';
  while (n) out += static_cast<char16_t>(buf[--n]);
}

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool StartsTextAt(StringView s, size_t i, StringView what) {
  if (i + what.size() > s.size()) return false;
  for (size_t k = 0; k < what.size(); ++k)
    if (Upper(s[i + k]) != Upper(what[k])) return false;
  return true;
}

struct TDateParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
  bool HasTime;
};

class TDateFormatter {
 public:
  TDateFormatter(const TDateParts& p, const TFormatSettings& fs) : FP(p), FFs(fs) {}

  void Run(String& out, StringView format, int depth) {
    if (depth > 2) return;  // formats refer to the regional ones, which are not nested deeper
    const size_t n = format.size();
    size_t i = 0;
    char16_t lastToken = 0;
    const bool twelveHour = UsesAmPm(format);
    while (i < n) {
      char16_t c = format[i];
      char16_t u = Upper(c);
      if (c == u'\'' || c == u'"') {
        size_t close = format.find(c, i + 1);
        if (close == StringView::npos) close = n;
        out.append(format.substr(i + 1, close - i - 1));
        i = close < n ? close + 1 : n;
        continue;
      }
      size_t count = 1;
      auto run = [&] {
        while (i + count < n && Upper(format[i + count]) == u) ++count;
      };
      switch (u) {
        case u'Y':
          run();
          if (count <= 2) AppendNumber(out, FP.Year % 100, 2);
          else AppendNumber(out, FP.Year, 4);
          break;
        case u'M':
          run();
          if (lastToken == u'H' && count <= 2) {
            AppendNumber(out, FP.Min, count == 1 ? 1 : 2);
          } else if (count <= 2) {
            AppendNumber(out, FP.Month, static_cast<int>(count));
          } else if (count == 3) {
            out += FFs.ShortMonthNames[FP.Month - 1];
          } else {
            out += FFs.LongMonthNames[FP.Month - 1];
          }
          break;
        case u'D':
          run();
          if (count <= 2) AppendNumber(out, FP.Day, static_cast<int>(count));
          else if (count == 3) out += FFs.ShortDayNames[FP.DayOfWeek - 1];
          else if (count == 4) out += FFs.LongDayNames[FP.DayOfWeek - 1];
          else if (count == 5) Run(out, FFs.ShortDateFormat, depth + 1);
          else Run(out, FFs.LongDateFormat, depth + 1);
          break;
        case u'H': {
          run();
          int h = FP.Hour;
          if (twelveHour) {
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendNumber(out, h, count >= 2 ? 2 : 1);
          break;
        }
        case u'N':
          run();
          AppendNumber(out, FP.Min, count >= 2 ? 2 : 1);
          break;
        case u'S':
          run();
          AppendNumber(out, FP.Sec, count >= 2 ? 2 : 1);
          break;
        case u'Z':
          run();
          AppendNumber(out, FP.MSec, count >= 3 ? 3 : 1);
          break;
        case u'T':
          run();
          Run(out, count == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, depth + 1);
          break;
        case u'C':
          Run(out, FFs.ShortDateFormat, depth + 1);
          if (FP.HasTime) {
            out += u' ';
            Run(out, FFs.LongTimeFormat, depth + 1);
          }
          break;
        case u'A':
          if (StartsTextAt(format, i, u"am/pm")) {
            out += FP.Hour < 12 ? u"am" : u"pm";
            count = 5;
          } else if (StartsTextAt(format, i, u"a/p")) {
            out += FP.Hour < 12 ? u'a' : u'p';
            count = 3;
          } else if (StartsTextAt(format, i, u"ampm")) {
            out += FP.Hour < 12 ? FFs.TimeAMString : FFs.TimePMString;
            count = 4;
          } else {
            out += c;
          }
          break;
        case u'/':
          out += FFs.DateSeparator;
          break;
        case u':':
          out += FFs.TimeSeparator;
          break;
        default:
          out += c;
          break;
      }
      if (u == u'Y' || u == u'M' || u == u'D' || u == u'H' || u == u'N' || u == u'S' || u == u'Z') lastToken = u;
      i += count;
    }
  }

 private:
  static bool UsesAmPm(StringView format) {
    for (size_t i = 0; i < format.size(); ++i)
      if (StartsTextAt(format, i, u"am/pm") || StartsTextAt(format, i, u"a/p") || StartsTextAt(format, i, u"ampm"))
        return true;
    return false;
  }

  const TDateParts& FP;
  const TFormatSettings& FFs;
};

TDateParts PartsOf(TDateTime dt) {
  TDateParts p{};
  DecodeDate(dt, p.Year, p.Month, p.Day);
  DecodeTime(dt, p.Hour, p.Min, p.Sec, p.MSec);
  p.DayOfWeek = DayOfWeek(dt);
  p.HasTime = ToTimeStamp(dt).MSecs != 0;
  return p;
}

}  // namespace

String FormatDateTime(StringView format, TDateTime dt) {
  TDateParts p = PartsOf(dt);
  String out;
  out.reserve(format.size() + 8);
  TDateFormatter(p, FormatSettings()).Run(out, format.empty() ? StringView(u"c") : format, 0);
  return out;
}

String DateToStr(TDateTime dt) { return FormatDateTime(u"ddddd", dt); }
String TimeToStr(TDateTime dt) { return FormatDateTime(u"tt", dt); }
String DateTimeToStr(TDateTime dt) { return FormatDateTime(u"c", dt); }

String DateTimeToISO(TDateTime dt) {
  TDateParts p = PartsOf(dt);
  String out;
  AppendNumber(out, p.Year, 4);
  out += u'-';
  AppendNumber(out, p.Month, 2);
  out += u'-';
  AppendNumber(out, p.Day, 2);
  out += u' ';
  AppendNumber(out, p.Hour, 2);
  out += u':';
  AppendNumber(out, p.Min, 2);
  out += u':';
  AppendNumber(out, p.Sec, 2);
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

class TScanner {
 public:
  explicit TScanner(StringView s) : FS(s) {}
  void Blanks() {
    while (FPos < FS.size() && FS[FPos] == u' ') ++FPos;
  }
  bool AtEnd() {
    Blanks();
    return FPos >= FS.size();
  }
  // Up to `maxDigits` digits; `len` receives how many were read.
  bool Number(int& value, int& len, int maxDigits = 9) {
    Blanks();
    value = 0;
    len = 0;
    while (FPos < FS.size() && FS[FPos] >= u'0' && FS[FPos] <= u'9' && len < maxDigits) {
      value = value * 10 + (FS[FPos++] - u'0');
      ++len;
    }
    if (len && FPos < FS.size() && FS[FPos] >= u'0' && FS[FPos] <= u'9') return false;
    return len > 0;
  }
  bool Char(char16_t c) {
    Blanks();
    if (FPos < FS.size() && FS[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  bool Text(StringView t) {
    Blanks();
    if (t.empty() || !StartsTextAt(FS, FPos, t)) return false;
    FPos += t.size();
    return true;
  }
  size_t FPos = 0;

 private:
  StringView FS;
};

// Order of day, month and year as the short date format gives them.
enum TDateOrder { doMDY, doDMY, doYMD };

TDateOrder DateOrder(const TFormatSettings& fs) {
  for (char16_t c : fs.ShortDateFormat) {
    char16_t u = Upper(c);
    if (u == u'D') return doDMY;
    if (u == u'M') return doMDY;
    if (u == u'Y') return doYMD;
  }
  return doDMY;
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

bool ScanDate(TScanner& sc, TDateTime& date, const TFormatSettings& fs) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
  bool third = false;
  if (sc.Char(fs.DateSeparator)) {  // "1.11." leaves the year out
    size_t afterSeparator = sc.FPos;
    third = sc.Number(n3, l3);
    if (!third) sc.FPos = afterSeparator;
  }
  int y, m, d, yl;
  TDateOrder order = DateOrder(fs);
  if (!third) {
    y = CurrentYear();
    yl = 4;
    if (order == doMDY) { m = n1; d = n2; }
    else if (order == doDMY) { d = n1; m = n2; }
    else { m = n1; d = n2; }
  } else if (order == doMDY) {
    m = n1; d = n2; y = n3; yl = l3;
  } else if (order == doDMY) {
    d = n1; m = n2; y = n3; yl = l3;
  } else {
    y = n1; yl = l1; m = n2; d = n3;
  }
  if (yl <= 2 && y <= 99) {
    int century = CurrentYear() - fs.TwoDigitYearCenturyWindow;
    y += century / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < century) y += 100;
  }
  // A trailing date separator ("1.11.2016.") is tolerated, as the regional form allows.
  if (third) sc.Char(fs.DateSeparator);
  return TryEncodeDate(y, m, d, date);
}

bool ScanTime(TScanner& sc, TDateTime& time, const TFormatSettings& fs) {
  int h, m = 0, s = 0, ms = 0, l;
  if (!sc.Number(h, l, 2)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(m, l, 2)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, l, 2)) return false;
      if (sc.Char(u'.') || sc.Char(fs.DecimalSeparator)) {
        if (!sc.Number(ms, l, 3)) return false;
        if (l == 1) ms *= 100;
        else if (l == 2) ms *= 10;
      }
    }
  } else if (!sc.AtEnd()) {
    // An hour alone only with AM/PM.
    size_t save = sc.FPos;
    if (!sc.Text(fs.TimeAMString) && !sc.Text(fs.TimePMString) && !sc.Text(u"AM") && !sc.Text(u"PM")) return false;
    sc.FPos = save;
  } else {
    return false;
  }
  bool pm = false, am = false;
  if (sc.Text(fs.TimePMString) || sc.Text(u"PM")) pm = true;
  else if (sc.Text(fs.TimeAMString) || sc.Text(u"AM")) am = true;
  if (am || pm) {
    if (h < 1 || h > 12) return false;
    if (h == 12) h = 0;
    if (pm) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, time);
}

bool TryDateTime(StringView s, TDateTime& value, const TFormatSettings& fs) {
  TScanner sc(s);
  TDateTime date, time = 0;
  if (ScanDate(sc, date, fs)) {
    if (sc.AtEnd() || (ScanTime(sc, time, fs) && sc.AtEnd())) {
      value = ComposeDateTime(date, time);
      return true;
    }
    return false;
  }
  TScanner st(s);
  if (ScanTime(st, time, fs) && st.AtEnd()) {
    value = time;
    return true;
  }
  return false;
}

}  // namespace

bool TryStrToDateTime(StringView s, TDateTime& value) { return TryDateTime(s, value, FormatSettings()); }

bool TryStrToDate(StringView s, TDateTime& value) {
  TScanner sc(s);
  TDateTime d;
  if (!ScanDate(sc, d, FormatSettings()) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(StringView s, TDateTime& value) {
  TScanner sc(s);
  TDateTime t;
  if (!ScanTime(sc, t, FormatSettings()) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

TDateTime StrToDateTime(StringView s) {
  TDateTime v;
  if (!TryStrToDateTime(s, v)) throw EConvertError(u"'%s' is not a valid date and time", {ShortForMessage(s)});
  return v;
}

TDateTime StrToDate(StringView s) {
  TDateTime v;
  if (!TryStrToDate(s, v)) throw EConvertError(u"'%s' is not a valid date", {ShortForMessage(s)});
  return v;
}

TDateTime StrToTime(StringView s) {
  TDateTime v;
  if (!TryStrToTime(s, v)) throw EConvertError(u"'%s' is not a valid time", {ShortForMessage(s)});
  return v;
}

bool TryISOToDateTime(StringView s, TDateTime& value) {
  // yyyy-mm-dd[( |T)hh:nn[:ss[.zzz]]]
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < len; ++k) {
      char16_t c = s[pos + k];
      if (c < u'0' || c > u'9') return false;
      out = out * 10 + (c - u'0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, se = 0, ms = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != u'-' || !num(5, 2, mo) || s[7] != u'-' || !num(8, 2, d)) return false;
  size_t p = 10;
  if (p < s.size()) {
    if ((s[p] != u' ' && s[p] != u'T') || !num(p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != u':' ||
        !num(p + 4, 2, mi))
      return false;
    p += 6;
    if (p < s.size()) {
      if (s[p] != u':' || !num(p + 1, 2, se)) return false;
      p += 3;
      if (p < s.size()) {
        if (s[p] != u'.' || !num(p + 1, 3, ms)) return false;
        p += 4;
      }
    }
  }
  if (p != s.size() && s.size() > 10) return false;
  TDateTime date, time;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, se, ms, time)) return false;
  value = ComposeDateTime(date, time);
  return true;
}
