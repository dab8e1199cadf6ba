// Format: every specifier form with the Czech regional settings, and the errors for
// patterns that do not match their arguments.
#include <vector>

#include "rtl/sysutils.h"
#include "rtl/variant.h"
#include "rtl_test_util.h"

namespace {

struct TFormatCase {
  const char16_t* Pattern;
  std::vector<TVarRec> Args;
  String Expected;
};

const String kNbsp = u"\u00A0";

TEST(Format, ProducesDelphiTextForEverySpecifier) {
  const Variant number(42);
  const std::vector<TFormatCase> cases = {
      {u"plain text", {}, u"plain text"},
      {u"100%%", {}, u"100%"},
      {u"%s", {u"abc"}, u"abc"},
      {u"[%5s]", {u"ab"}, u"[   ab]"},
      {u"[%-5s]", {u"ab"}, u"[ab   ]"},
      {u"[%.2s]", {u"abcdef"}, u"[ab]"},
      {u"%s", {u'x'}, u"x"},
      {u"%s", {number}, u"42"},
      {u"%d", {42}, u"42"},
      {u"%d", {-42}, u"-42"},
      {u"%D", {7}, u"7"},
      {u"[%5d]", {42}, u"[   42]"},
      {u"[%-5d]", {42}, u"[42   ]"},
      {u"%.3d", {7}, u"007"},
      {u"%.2d", {123}, u"123"},
      {u"[%6.3d]", {-7}, u"[  -007]"},
      {u"%d", {int64_t(1) << 40}, u"1099511627776"},
      {u"%d", {uint64_t(18446744073709551615ull)}, u"18446744073709551615"},
      {u"%u", {-1}, u"4294967295"},
      {u"%u", {3000000000u}, u"3000000000"},
      {u"%x", {255}, u"FF"},
      {u"%.4x", {255}, u"00FF"},
      {u"%x", {-1}, u"FFFFFFFF"},
      {u"%x", {int64_t(-1)}, u"FFFFFFFFFFFFFFFF"},
      {u"%f", {1.5}, u"1,50"},
      {u"%.3f", {2.0 / 3.0}, u"0,667"},
      {u"%.0f", {2.5}, u"3"},
      {u"%.2f", {0.125}, u"0,13"},
      {u"%.2f", {-1.005}, u"-1,00"},
      {u"%.2f", {-0.001}, u"0,00"},
      {u"%f", {1234567.0}, u"1234567,00"},
      {u"%e", {1.5}, u"1,50000000000000E+000"},
      {u"%.3e", {12345.678}, u"1,23E+004"},
      {u"%e", {-0.00012}, u"-1,20000000000000E-004"},
      {u"%e", {0.0}, u"0,00000000000000E+000"},
      {u"%g", {0.5}, u"0,5"},
      {u"%g", {123.456}, u"123,456"},
      {u"%g", {100.0}, u"100"},
      {u"%n", {1234567.891}, String(u"1") + kNbsp + u"234" + kNbsp + u"567,89"},
      {u"%.0n", {999.0}, u"999"},
      {u"%.1n", {-1000.0}, String(u"-1") + kNbsp + u"000,0"},
      {u"%m", {1234.5}, String(u"1") + kNbsp + u"234,50 K\u010D"},
      {u"%m", {-5.0}, u"-5,00 K\u010D"},
      {u"%p", {reinterpret_cast<const void*>(0x1234)}, u"0000000000001234"},
      {u"%0:s %1:s %0:s", {u"a", u"b"}, u"a b a"},
      {u"%1:s %s", {u"a", u"b", u"c"}, u"b c"},
      {u"[%*d]", {5, 42}, u"[   42]"},
      {u"[%-*.*f]", {8, 1, 3.14159}, u"[3,1     ]"},
      {u"%s=%d (%.1f%%)", {u"count", 3, 12.25}, u"count=3 (12,3%)"},
      {u"P\u0159\u00EDli\u0161 %s", {u"\u017Elu\u0165ou\u010Dk\u00FD"}, u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.Pattern, c.Args), c.Expected) << StringToUtf8(c.Pattern);
}

TEST(Format, ExplicitSettingsReplaceTheRegionalOnes) {
  TFormatSettings dot;
  dot.DecimalSeparator = u'.';
  dot.ThousandSeparator = u',';
  EXPECT_EQ(Format(u"%.2f %n", std::vector<TVarRec>{1.5, 1234.5}, dot), u"1.50 1,234.50");
  EXPECT_EQ(FloatToStr(0.25, dot), u"0.25");
}

TEST(Format, MismatchedOrMissingArgumentsRaiseConvertErrorWithThePattern) {
  const std::vector<TFormatCase> cases = {
      {u"%d", {u"abc"}, u""},  {u"%s", {5}, u""},        {u"%f", {5}, u""},
      {u"%d", {1.5}, u""},     {u"%s", {true}, u""},      {u"%d %d", {1}, u""},
      {u"%", {}, u""},         {u"abc %y", {1}, u""},     {u"%5", {1}, u""},
      {u"%2:s", {u"a"}, u""},  {u"%*d", {u"x", 1}, u""},  {u"%p", {1}, u""},
  };
  for (const auto& c : cases) {
    std::string message = MessageOf<EConvertError>([&] { Format(c.Pattern, c.Args); });
    EXPECT_EQ(message, "Format '" + StringToUtf8(c.Pattern) + "' invalid or incompatible with argument");
  }
}

TEST(Format, ExceptionCreateFmtFormatsItsMessage) {
  Exception e(u"File %s, line %d", {u"a.txt", 12});
  EXPECT_EQ(e.Message(), u"File a.txt, line 12");
  EXPECT_STREQ(e.what(), "File a.txt, line 12");
}

}  // namespace
