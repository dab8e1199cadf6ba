// TDateTime: encode/decode on both sides of 1899-12-30, the Czech texts both ways and
// FormatDateTime patterns.
#include <vector>

#include "rtl/datetime.h"
#include "rtl/sysutils.h"
#include "rtl_test_util.h"

namespace {

struct TParts {
  int Y, M, D, H, N, S, Z;
};

TParts Decode(TDateTime dt) {
  TParts p{};
  DecodeDate(dt, p.Y, p.M, p.D);
  DecodeTime(dt, p.H, p.N, p.S, p.Z);
  return p;
}

bool operator==(const TParts& a, const TParts& b) {
  return a.Y == b.Y && a.M == b.M && a.D == b.D && a.H == b.H && a.N == b.N && a.S == b.S && a.Z == b.Z;
}

TEST(DateTime, CountsDaysFrom18991230) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(2016, 11, 1), 42675);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
  EXPECT_EQ(EncodeDate(1800, 3, 1), -36463);
  EXPECT_DOUBLE_EQ(EncodeTime(18, 0, 0, 0), 0.75);
  EXPECT_EQ(DayOfWeek(EncodeDate(2016, 11, 1)), 3);  // Tuesday
  EXPECT_EQ(DayOfWeek(0), 7);                       // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);     // Monday
}

TEST(DateTime, NegativeValuesKeepTheTimeOfDayAsAPositiveFraction) {
  // 1899-12-29 06:00 is -1.25: the day counts back, the time counts away from zero.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_TRUE((Decode(-1.25) == TParts{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_TRUE((Decode(-0.5) == TParts{1899, 12, 30, 12, 0, 0, 0}));
  TDateTime old = EncodeDateTime(1800, 3, 1, 23, 59, 58, 999);
  EXPECT_TRUE((Decode(old) == TParts{1800, 3, 1, 23, 59, 58, 999}));
  EXPECT_EQ(DateTimeToStr(old), u"1.3.1800 23:59:58");
  EXPECT_EQ(StrToDateTime(u"29.12.1899 6:00"), -1.25);
}

TEST(DateTime, EncodeDecodeRoundTripsEveryMillisecondBoundary) {
  const std::vector<TParts> cases = {
      {2016, 11, 1, 19, 27, 32, 0}, {2000, 2, 29, 0, 0, 0, 1}, {1, 1, 1, 0, 0, 0, 0},
      {9999, 12, 31, 23, 59, 59, 999}, {1899, 12, 30, 0, 0, 0, 0}, {1600, 2, 29, 12, 30, 0, 500},
  };
  for (const auto& c : cases) {
    TDateTime dt = EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.Z);
    EXPECT_TRUE(Decode(dt) == c) << c.Y << "-" << c.M << "-" << c.D;
  }
  // Within a millisecond of midnight reads as the next day, never as 23:59:59.999.
  EXPECT_TRUE((Decode(EncodeDate(2016, 11, 2) - 1e-10) == TParts{2016, 11, 2, 0, 0, 0, 0}));
}

TEST(DateTime, InvalidPartsRaiseTheEncodeErrors) {
  for (auto [y, m, d] : std::vector<std::tuple<int, int, int>>{{2015, 2, 29}, {1900, 2, 29}, {2016, 13, 1},
                                                               {2016, 4, 31}, {0, 1, 1}, {10000, 1, 1}})
    EXPECT_EQ(MessageOf<EConvertError>([&] { EncodeDate(y, m, d); }), "Invalid argument to date encode");
  EXPECT_EQ(MessageOf<EConvertError>([] { EncodeTime(24, 0, 0, 0); }), "Invalid argument to time encode");
  EXPECT_EQ(MessageOf<EConvertError>([] { EncodeTime(1, 60, 0, 0); }), "Invalid argument to time encode");
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInAMonth(2016, 2), 29);
}

TEST(DateTimeText, PrintsTheCzechRegionalForm) {
  TDateTime dt = EncodeDateTime(2016, 11, 1, 19, 27, 32, 0);
  EXPECT_EQ(DateTimeToStr(dt), u"1.11.2016 19:27:32");
  EXPECT_EQ(DateToStr(dt), u"1.11.2016");
  EXPECT_EQ(TimeToStr(dt), u"19:27:32");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2016, 11, 1)), u"1.11.2016");  // no time part
  EXPECT_EQ(DateTimeToStr(EncodeTime(7, 5, 0, 0)), u"30.12.1899 7:05:00");
  EXPECT_EQ(DateTimeToISO(dt), u"2016-11-01 19:27:32");
}

TEST(DateTimeText, ReadsTheCzechRegionalForms) {
  const TDateTime base = EncodeDate(2016, 11, 1);
  const std::vector<std::pair<String, TDateTime>> cases = {
      {u"1.11.2016 19:27:32", base + EncodeTime(19, 27, 32, 0)},
      {u"1.11.2016 19:27", base + EncodeTime(19, 27, 0, 0)},
      {u"01.11.2016 07:05:09", base + EncodeTime(7, 5, 9, 0)},
      {u"1.11.2016", base},
      {u" 1. 11. 2016 ", base},
      {u"1.11.16", base},
      {u"19:27", EncodeTime(19, 27, 0, 0)},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(StrToDateTime(text), value) << StringToUtf8(text);
    EXPECT_EQ(StrToDateTime(DateTimeToStr(value)), value);
  }
  EXPECT_EQ(StrToDateTime(u"1.11.2016 7:05:09.250"), base + EncodeTime(7, 5, 9, 250));
  EXPECT_EQ(StrToDate(u"1.11.2016"), base);
  EXPECT_EQ(StrToTime(u"19:27:32"), EncodeTime(19, 27, 32, 0));
}

TEST(DateTimeText, RejectsMalformedTextWithTheStandardTexts) {
  for (const String text : {u"", u"abc", u"32.1.2016", u"29.2.2015", u"1.11.2016 25:00", u"1.11.2016 19:60",
                            u"1.11.2016 19:27:32 x", u"1.11.2016x", u"1/11/2016", u"19"})
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToDateTime(text); }),
              "'" + StringToUtf8(text) + "' is not a valid date and time");
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToDate(u"1.11.2016 10:00"); }),
            "'1.11.2016 10:00' is not a valid date");
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToTime(u"1.11.2016"); }), "'1.11.2016' is not a valid time");
  TDateTime v = 5;
  EXPECT_FALSE(TryStrToDateTime(u"x", v));
  EXPECT_EQ(v, 5);
}

TEST(FormatDateTime, FollowsDelphiPatternLetters) {
  TDateTime dt = EncodeDateTime(2016, 11, 1, 19, 7, 3, 45);
  const std::vector<std::pair<String, String>> cases = {
      {u"yyyy-mm-dd hh:nn:ss", u"2016-11-01 19:07:03"},
      {u"d.m.yy h:mm", u"1.11.16 19:07"},  // "m" after "h" is minutes
      {u"dd/mm/yyyy", u"01.11.2016"},      // '/' is the date separator
      {u"hh:nn:ss.zzz", u"19:07:03.045"},
      {u"dddd d. mmmm yyyy", u"\u00FAter\u00FD 1. listopad 2016"},
      {u"ddd mmm", u"\u00FAt lis"},
      {u"'den' d \"m\"", u"den 1 m"},
      {u"h:nn am/pm", u"7:07 pm"},
      {u"c", u"1.11.2016 19:07:03"},
      {u"ddddd t", u"1.11.2016 19:07"},
      {u"", u"1.11.2016 19:07:03"},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(FormatDateTime(pattern, dt), expected) << StringToUtf8(pattern);
}

TEST(DateTimeISO, ParsesTheFixedForm) {
  TDateTime v = 0;
  ASSERT_TRUE(TryISOToDateTime(u"2016-11-01 19:27:32", v));
  EXPECT_EQ(v, EncodeDateTime(2016, 11, 1, 19, 27, 32, 0));
  ASSERT_TRUE(TryISOToDateTime(u"1899-12-29T06:00", v));
  EXPECT_EQ(v, -1.25);
  ASSERT_TRUE(TryISOToDateTime(u"2016-11-01", v));
  EXPECT_EQ(v, 42675);
  for (const String bad : {u"2016-11-1", u"2016-13-01", u"2016-11-01 19", u"2016-11-01 19:27:32x", u"x"})
    EXPECT_FALSE(TryISOToDateTime(bad, v)) << StringToUtf8(bad);
  EXPECT_DOUBLE_EQ(UnixToDateTime(0, false), 25569);
  EXPECT_DOUBLE_EQ(UnixToDateTime(86400 + 43200, false), 25570.5);
}

}  // namespace
