// Number, Boolean and text conversions with their standard error texts, the string and
// path helpers, and the exception family's messages.
#include <thread>
#include <vector>

#include "rtl/sysutils.h"
#include "rtl/textfile.h"
#include "rtl_test_util.h"

namespace {

TEST(StrToInt, AcceptsDelphiIntegerForms) {
  const std::vector<std::pair<String, int32_t>> cases = {
      {u"42", 42},          {u"  42", 42},       {u"-42", -42},          {u"+7", 7},
      {u"$FF", 255},        {u"0x10", 16},       {u"0Xff", 255},         {u"$FFFFFFFF", -1},
      {u"-$10", -16},       {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN}, {u"007", 7},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << StringToUtf8(text);
}

TEST(StrToInt, RejectsGarbageAndOverflowWithTheStandardText) {
  for (const String text : {u"", u"42 ", u"4 2", u"abc", u"2147483648", u"-2147483649", u"12a", u"$", u"-",
                            u"1,5", u"$100000000", u"\u0661"}) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt(text); }),
              "'" + StringToUtf8(text) + "' is not a valid integer value");
    EXPECT_EQ(StrToIntDef(text, -5), -5);
  }
}

TEST(StrToInt64, CoversTheWholeRange) {
  EXPECT_EQ(StrToInt64(u"9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToInt64(u"9223372036854775808"); }),
            "'9223372036854775808' is not a valid integer value");
  int64_t v = 0;
  EXPECT_FALSE(TryStrToInt64(u"x", v));
  EXPECT_EQ(StrToInt64Def(u"x", 3), 3);
}

TEST(IntToStr, WritesDecimalAndHex) {
  EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(UIntToStr(UINT64_MAX), u"18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  EXPECT_EQ(IntToHex(-1, 2), u"FFFFFFFFFFFFFFFF");
}

TEST(FloatConversion, UsesTheRegionalDecimalSeparator) {
  const std::vector<std::pair<String, double>> parsed = {
      {u"1,5", 1.5}, {u" -2 ", -2}, {u"1,5E3", 1500}, {u"2e-2", 0.02}, {u",5", 0.5}, {u"1e-400", 0}};
  for (const auto& [text, value] : parsed) EXPECT_DOUBLE_EQ(StrToFloat(text), value) << StringToUtf8(text);
  for (const String text : {u"", u"1.5", u"abc", u"1,2,3", u"1e", u"1e999", u"e5", u"--1", u"1 000"})
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToFloat(text); }),
              "'" + StringToUtf8(text) + "' is not a valid floating point value");

  const std::vector<std::pair<double, String>> printed = {
      {1.5, u"1,5"},          {0.1 + 0.2, u"0,3"},    {-2.5, u"-2,5"},       {0, u"0"},
      {1e15, u"1E15"},        {123456789012345.0, u"123456789012345"},    {0.0001, u"0,0001"},
      {0.00001, u"1E-5"},     {1.0 / 3, u"0,333333333333333"},            {2e-20, u"2E-20"},
  };
  for (const auto& [value, text] : printed) EXPECT_EQ(FloatToStr(value), text);
  EXPECT_EQ(FloatToStrF(1234.5, u'n', 15, 1), u"1\u00A0234,5");
  EXPECT_EQ(FloatToStrF(2.0 / 3, u'f', 15, 3), u"0,667");
}

TEST(BoolConversion, ReadsNumbersAndWords) {
  EXPECT_EQ(BoolToStr(true), u"-1");
  EXPECT_EQ(BoolToStr(false), u"0");
  EXPECT_EQ(BoolToStr(true, true), u"True");
  EXPECT_TRUE(StrToBool(u"true"));
  EXPECT_TRUE(StrToBool(u"1"));
  EXPECT_FALSE(StrToBool(u"FALSE"));
  EXPECT_FALSE(StrToBool(u"0"));
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToBool(u"ano"); }), "'ano' is not a valid boolean value");
}

TEST(Trim, RemovesBlanksAndControlCharacters) {
  const String s = u"\t\r\n a b \x01\u0020";
  EXPECT_EQ(Trim(s), u"a b");
  EXPECT_EQ(TrimLeft(s), u"a b \x01 ");
  EXPECT_EQ(TrimRight(s), u"\t\r\n a b");
  EXPECT_EQ(Trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // a no-break space is text
  EXPECT_EQ(Trim(u" \t "), u"");
}

TEST(LetterCase, AnsiFormsCoverCzechLettersAndPlainFormsOnlyAscii) {
  const String czech = u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148";  // Příliš žluťoučký kůň
  const String upper = u"P\u0158\u00CDLI\u0160 \u017DLU\u0164OU\u010CK\u00DD K\u016E\u0147";
  EXPECT_EQ(AnsiUpperCase(czech), upper);
  EXPECT_EQ(AnsiLowerCase(upper), u"p\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148");
  EXPECT_EQ(UpperCase(czech), u"P\u0159\u00EDLI\u0161 \u017ELU\u0165OU\u010DK\u00FD K\u016F\u0148");
  EXPECT_EQ(UpperCase(u"ab\u010D"), u"AB\u010D");
  EXPECT_EQ(LowerCase(u"AB\u010C"), u"ab\u010C");
  EXPECT_TRUE(SameText(czech, upper));
  EXPECT_FALSE(SameText(u"abc", u"abd"));
  EXPECT_EQ(CompareText(u"abc", u"ABD"), -1);
  EXPECT_EQ(CompareText(u"\u017Dluty", u"\u017Elut\u00FD"), -1);
  EXPECT_EQ(CompareStr(u"a", u"A"), 1);
  EXPECT_TRUE(StartsText(u"SELECT", u"select * from t"));
  EXPECT_TRUE(EndsText(u".FDB", u"db.fdb"));
  EXPECT_TRUE(ContainsText(u"Firebird Server", u"SERVER"));
}

TEST(StringHelpers, QuoteReplaceAndCopyLikeDelphi) {
  EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
  EXPECT_EQ(QuotedStr(u"a\"b", u'"'), u"\"a\"\"b\"");
  EXPECT_EQ(EscapeSqlLiteral(u"O'Brien''s"), u"O''Brien''''s");
  EXPECT_EQ(StringReplace(u"aXbxc", u"x", u"-", true, true), u"a-b-c");
  EXPECT_EQ(StringReplace(u"aXbxc", u"x", u"-"), u"aXb-c");
  EXPECT_EQ(StringReplace(u"aaa", u"a", u"b", false), u"baa");
  EXPECT_EQ(StringReplace(u"abc", u"", u"x"), u"abc");
  EXPECT_EQ(Pos(u"b", u"abcb"), 2);
  EXPECT_EQ(Pos(u"b", u"abcb", 3), 4);
  EXPECT_EQ(Pos(u"z", u"abc"), 0);
  EXPECT_EQ(Copy(u"abcdef", 2, 3), u"bcd");
  EXPECT_EQ(Copy(u"abcdef", 0, 2), u"ab");
  EXPECT_EQ(Copy(u"abcdef", 5, 100), u"ef");
  EXPECT_EQ(Copy(u"abc", 4, 1), u"");
  EXPECT_EQ(Copy(u"abc", 1, -1), u"");
}

TEST(PathHelpers, SplitPathsAtTheSystemsSeparators) {
#if !defined(_WIN32)
  EXPECT_EQ(ExtractFilePath(u"/a/b/c.txt"), u"/a/b/");
  EXPECT_EQ(ExtractFileName(u"/a/b/c.txt"), u"c.txt");
  EXPECT_EQ(ExtractFileName(u"c.txt"), u"c.txt");
  EXPECT_EQ(ExtractFileExt(u"/a/b/c.tar.gz"), u".gz");
  EXPECT_EQ(ExtractFileExt(u"/a.b/c"), u"");
  EXPECT_EQ(ExtractFileDir(u"/a/b/c.txt"), u"/a/b");
  EXPECT_EQ(ExtractFileDir(u"/c.txt"), u"/");
  EXPECT_EQ(ExtractFileDir(u"c.txt"), u"");
  EXPECT_EQ(ChangeFileExt(u"/a/b.txt", u".bak"), u"/a/b.bak");
  EXPECT_EQ(ChangeFileExt(u"/a.d/b", u".bak"), u"/a.d/b.bak");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a"), u"/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a/"), u"/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/a/"), u"/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/"), u"/");
#else
  EXPECT_EQ(ExtractFilePath(u"C:\\a\\b/c.txt"), u"C:\\a\\b/");
  EXPECT_EQ(ExtractFileName(u"C:\\a\\b\\c.txt"), u"c.txt");
  EXPECT_EQ(ExtractFileExt(u"C:\\a.b\\c"), u"");
  EXPECT_EQ(ExtractFileDir(u"C:\\a\\b\\c.txt"), u"C:\\a\\b");
  EXPECT_EQ(ChangeFileExt(u"C:\\a.d\\b", u".bak"), u"C:\\a.d\\b.bak");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\a"), u"C:\\a\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\a/"), u"C:\\a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"C:\\a\\"), u"C:\\a");
#endif
}

TEST(FileHelpers, CreateFindAndDeleteFilesAndFolders) {
  TTempDir tmp;
  String deep = tmp.UPath("n\xC4\x9B" "co/b/c");
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_FALSE(FileExists(deep));
  String file = deep + u"/f.txt";
  EXPECT_FALSE(FileExists(file));
  WriteFileBytes(file, "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(ForceDirectories(file + u"/sub"));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_FALSE(ForceDirectories(u""));
}

TEST(Exceptions, CarryTheStandardTextsAndNames) {
  EOSError os(2, SysErrorMessage(2));
  EXPECT_EQ(os.Message(), u"System Error.  Code: 2.\r\n" + SysErrorMessage(2));
  EXPECT_EQ(os.ErrorCode, 2);
  EXPECT_EQ(String(os.ClassName()), u"EOSError");
  EXPECT_EQ(EOSError(5, u"x", u" (y)").Message(), u"System Error.  Code: 5.\r\nx (y)");
  EXPECT_EQ(MessageOf<EAbort>([] { Abort(); }), "Operation aborted");
  EFOpenError open(u"m");
  EXPECT_EQ(String(open.ClassName()), u"EFOpenError");
  EXPECT_NE(dynamic_cast<EStreamError*>(&open), nullptr);
  Exception e(u"a");
  e.SetMessage(u"\u010Dau");
  EXPECT_STREQ(e.what(), "\xC4\x8D" "au");
}

TEST(Utf8, RoundTripsAndReplacesInvalidSequences) {
  const String text = u"P\u0159\u00EDli\u0161 \U0001F600 \u20AC";
  EXPECT_EQ(Utf8ToString(StringToUtf8(text)), text);
  EXPECT_EQ(StringToUtf8(text), "P\xC5\x99\xC3\xADli\xC5\xA1 \xF0\x9F\x98\x80 \xE2\x82\xAC");
  const std::vector<std::pair<std::string, String>> bad = {
      {"a\xC3", u"a\uFFFD"},            // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},     // overlong
      {"\xED\xA0\x80x", u"\uFFFDx"},     // encoded surrogate
      {"\xFF", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD"},   // beyond U+10FFFF
  };
  for (const auto& [bytes, expected] : bad) {
    EXPECT_EQ(Utf8ToString(bytes), expected);
    // Invalid also past a run of ASCII long enough for the word-wide scan.
    EXPECT_FALSE(IsValidUtf8(bytes));
    EXPECT_FALSE(IsValidUtf8("0123456789abcdef" + bytes));
  }
  EXPECT_TRUE(IsValidUtf8(StringToUtf8(text)));
  EXPECT_TRUE(IsValidUtf8("0123456789abcdef" + StringToUtf8(text) + "0123456789"));
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_EQ(StringToUtf8(String(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  char buffer[64];
  EXPECT_EQ(std::string(buffer, StringToUtf8(text, buffer)), StringToUtf8(text));
  EXPECT_EQ(Utf8ToString(std::string("a\0b", 3)), String(u"a\0b", 3));
}

TEST(AnsiCodePages, ConvertThroughTheGivenOrDefaultCodePage) {
  const String czech = u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u20AC";
  const std::string cp1250 = "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \x80";
  EXPECT_EQ(StringToAnsi(czech), cp1250);
  EXPECT_EQ(AnsiToString(cp1250), czech);
  EXPECT_EQ(AnsiToString(cp1250, 1250), czech);
  EXPECT_EQ(StringToAnsi(u"\u4E2D \u00E9 \U0001F600?", 1250), "? \xE9 ??");
  // Bytes the code page leaves undefined come back unchanged, as on Windows.
  const std::string undefined = "\x81\x83\x88\x90\x98";
  EXPECT_EQ(AnsiToString(undefined, 1250), u"\u0081\u0083\u0088\u0090\u0098");
  EXPECT_EQ(StringToAnsi(AnsiToString(undefined, 1250), 1250), undefined);
  EXPECT_TRUE(CanEncode(czech, 1250));
  EXPECT_FALSE(CanEncode(u"\u4E2D", 1250));
  EXPECT_FALSE(CanEncode(String(1, char16_t(0xDC00)), 65001));
  EXPECT_TRUE(CanEncode(u"\U0001F600", 65001));
  EXPECT_EQ(StringToAnsi(u"caf\u00E9", 1252), "caf\xE9");
  EXPECT_EQ(AnsiToString("\xE9", 28591), u"\u00E9");
  EXPECT_EQ(StringToAnsi(u"\u010D", 65001), "\xC4\x8D");
  const std::string sjis = StringToAnsi(u"\u65E5\u672C", 932);
  EXPECT_EQ(sjis, "\x93\xFA\x96\x7B");
  EXPECT_EQ(AnsiToString(sjis + "\x93", 932), u"\u65E5\u672C?");
  EXPECT_EQ(StringToAnsi(u"\u0159", 932), "?");
  EXPECT_THROW(AnsiToString("x", 12345), EConvertError);
}

int Provide1252() { return 1252; }

TEST(AnsiCodePages, ThePlatformProviderSelectsTheDefault) {
  EXPECT_EQ(DefaultAnsiCodePage(), 1250);
  SetAnsiCodePageProvider(&Provide1252);
  EXPECT_EQ(DefaultAnsiCodePage(), 1252);
  EXPECT_EQ(AnsiToString("\x9A"), u"\u0161");  // š in 1252 too
  EXPECT_EQ(AnsiToString("\xE8"), u"\u00E8");
  SetAnsiCodePageProvider(nullptr);
  EXPECT_EQ(DefaultAnsiCodePage(), 1250);
}

TEST(AnsiCodePages, ConvertConcurrentlyFromSeveralThreads) {
  const String text = u"\u65E5\u672C \u010D\u0159";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int cp = t % 2 ? 932 : 1250;
      String expected = cp == 932 ? u"\u65E5\u672C ??" : u"?? \u010D\u0159";
      for (int i = 0; i < 2000; ++i)
        if (AnsiToString(StringToAnsi(text, cp), cp) != expected) ++failures[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
