// TStringList: name=value access, text and delimited forms, change notification, and
// files in every encoding with their byte-order marks and line breaks.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <vector>

#include "rtl/classes.h"
#include "rtl_test_util.h"

namespace {

std::vector<String> Lines(const TStringList& list) {
  std::vector<String> r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list[i]);
  return r;
}

[[maybe_unused]] void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

TEST(StringList, NameValueAccessIgnoresLetterCaseOfNames) {
  TStringList list;
  list.Add(u"Server=localhost");
  list.Add(u"plain line");
  list.Add(u"P\u0159\u00EDli\u0161=\u017Elu\u0165ou\u010Dk\u00FD");
  list.Add(u"Path=a=b");
  EXPECT_EQ(list.Values(u"SERVER"), u"localhost");
  EXPECT_EQ(list.Values(u"P\u0158\u00CDLI\u0160"), u"\u017Elu\u0165ou\u010Dk\u00FD");
  EXPECT_EQ(list.Values(u"path"), u"a=b");
  EXPECT_EQ(list.Values(u"plain line"), u"");
  EXPECT_EQ(list.IndexOfName(u"plain line"), -1);
  EXPECT_EQ(list.Names(0), u"Server");
  EXPECT_EQ(list.Names(1), u"");
  EXPECT_EQ(list.ValueFromIndex(3), u"a=b");
  EXPECT_EQ(list.ValueFromIndex(1), u"");

  list.SetValues(u"server", u"remote");  // keeps the position, takes the given name
  EXPECT_EQ(list[0], u"server=remote");
  list.SetValues(u"Port", u"3050");      // a new name is appended
  EXPECT_EQ(list[4], u"Port=3050");
  list.SetValues(u"SERVER", u"");         // an empty value removes the line
  EXPECT_EQ(list.IndexOfName(u"server"), -1);
  EXPECT_EQ(list.Count(), 4);
  list.SetValues(u"missing", u"");        // removing what is absent changes nothing
  EXPECT_EQ(list.Count(), 4);
  list.SetValueFromIndex(2, u"x");
  EXPECT_EQ(list[2], u"Path=x");
  list.NameValueSeparator = u':';
  list.Add(u"Key:v");
  EXPECT_EQ(list.Values(u"key"), u"v");
}

TEST(StringList, KeepsOrderAndDuplicatesAndRaisesOnBadIndexes) {
  TStringList list;
  for (const char16_t* s : {u"b", u"a", u"b", u"C"}) list.Add(s);
  EXPECT_EQ(list.IndexOf(u"B"), 0);
  EXPECT_EQ(list.IndexOf(u"c"), 3);
  EXPECT_EQ(list.IndexOf(u"z"), -1);
  list.Insert(4, u"end");
  list.Insert(0, u"start");
  list.Move(0, 2);
  list.Exchange(0, 1);
  EXPECT_EQ(Lines(list), (std::vector<String>{u"a", u"b", u"start", u"b", u"C", u"end"}));
  list.Sort();
  EXPECT_EQ(Lines(list), (std::vector<String>{u"a", u"b", u"b", u"C", u"end", u"start"}));
  list.Add(u"0");
  EXPECT_EQ(list[6], u"0");  // the list stays unsorted after Sort
  int obj = 0;
  list.AddObject(u"o", &obj);
  EXPECT_EQ(list.Objects(7), &obj);
  for (int bad : {-1, 8}) {
    EXPECT_EQ(MessageOf<EListError>([&] { list.Strings(bad); }), "List index out of bounds (" + std::to_string(bad) + ")");
    EXPECT_THROW(list.Delete(bad), EListError);
  }
  EXPECT_THROW(list.Insert(9, u"x"), EListError);
  EXPECT_THROW(list.Move(0, 8), EListError);
  EXPECT_EQ(list.Count(), 8);  // failed calls leave the list alone
}

TEST(StringList, TextEndsEveryLineWithCrLfAndSplitsAtAnyBreak) {
  TStringList list;
  const std::vector<std::pair<String, std::vector<String>>> cases = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\n", {u"a"}},
      {u"a\r\nb\nc\rd", {u"a", u"b", u"c", u"d"}},
      {u"\r\n\r\n", {u"", u""}},
      {u"a\n\rb", {u"a", u"", u"b"}},
      {u"a\r\rb\n\n", {u"a", u"", u"b", u""}},
  };
  for (const auto& [text, lines] : cases) {
    list.SetText(text);
    EXPECT_EQ(Lines(list), lines) << StringToUtf8(text);
  }
  list.SetText(u"x\ny");
  EXPECT_EQ(list.Text(), u"x\r\ny\r\n");
  list.Clear();
  EXPECT_EQ(list.Text(), u"");
}

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
  TStringList list;
  for (const char16_t* s : {u"a b", u"c", u"", u"d\"e", u"f,g"}) list.Add(s);
  EXPECT_EQ(list.CommaText(), u"\"a b\",c,,\"d\"\"e\",\"f,g\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(Lines(back), Lines(list));

  back.SetCommaText(u"  a, b ,\"c d\" e,");
  EXPECT_EQ(Lines(back), (std::vector<String>{u"a", u"b", u"c d", u"e", u""}));
  back.Clear();
  back.Add(u"");
  EXPECT_EQ(back.CommaText(), u"\"\"");

  TStringList strict;
  strict.Delimiter = u';';
  strict.StrictDelimiter = true;
  strict.SetDelimitedText(u"a b; c;;\"x;y\"");
  EXPECT_EQ(Lines(strict), (std::vector<String>{u"a b", u" c", u"", u"x;y"}));
  EXPECT_EQ(strict.DelimitedText(), u"a b; c;;\"x;y\"");
  EXPECT_EQ(strict.Delimiter, u';');
}

TEST(StringList, NotifiesEveryChangeAndBatchesUpdates) {
  TStringList list;
  std::vector<std::string> log;
  list.OnChanging = [&](TStringList& l) { log.push_back("changing " + std::to_string(l.Count())); };
  list.OnChange = [&](TStringList& l) { log.push_back("change " + std::to_string(l.Count())); };
  list.Add(u"a");
  list.SetValues(u"n", u"v");
  list.SetStrings(0, u"b");
  list.Delete(0);
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0", "change 1", "changing 1", "change 2", "changing 2",
                                           "change 2", "changing 2", "change 1"}));
  log.clear();
  list.BeginUpdate();
  list.Add(u"x");
  list.BeginUpdate();
  list.SetText(u"1\n2\n3");
  list.EndUpdate();
  EXPECT_TRUE(log.size() == 1);
  list.EndUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"changing 1", "change 3"}));
  log.clear();
  EXPECT_THROW(list.Delete(5), EListError);
  EXPECT_TRUE(log.empty());
}

struct TEncodingCase {
  const char* Name;
  TTextEncoding Encoding;
  bool BOM;
};

TEST(StringListFiles, LoadAnyEncodingAndSaveItBackWithCrLf) {
  const std::vector<String> expected = {u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148",
                                        u"\u00FAp\u011Bl \u010F\u00E1belsk\u00E9 \u00F3dy", u"",
                                        u"Kl\u00ED\u010D=Hodnota \u20AC"};
  const std::vector<TEncodingCase> cases = {
      {"ansi1250", TTextEncoding::teAnsi, false},      // LF, no final break
      {"utf8bom", TTextEncoding::teUtf8, true},        // CR
      {"utf16le", TTextEncoding::teUtf16LE, true},     // CR LF, LF and CR mixed
      {"utf16be", TTextEncoding::teUtf16BE, true},     // LF
  };
  TTempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringList list;
    list.LoadFromFile(Utf8ToString(FixturePath(std::string(c.Name) + "_input.txt")));
    EXPECT_EQ(Lines(list), expected);
    EXPECT_EQ(list.Encoding(), c.Encoding);
    EXPECT_EQ(list.WriteBOM(), c.BOM);
    EXPECT_EQ(list.Values(u"kl\u00CD\u010C"), u"Hodnota \u20AC");

    std::string out = tmp.Path(std::string(c.Name) + ".txt");
    list.SaveToFile(Utf8ToString(out));
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(FixturePath(std::string(c.Name) + "_saved.txt")));

    TStringList copy;
    copy.Assign(list);
    EXPECT_EQ(copy.Encoding(), c.Encoding);
    EXPECT_EQ(copy.WriteBOM(), c.BOM);
  }
}

TEST(StringListFiles, NewListsSaveAnsiAndSetEncodingChangesIt) {
  TTempDir tmp;
  TStringList list;
  list.Add(u"\u017Elu\u0165ou\u010Dk\u00FD");
  list.SaveToFile(tmp.UPath("a.txt"));
  EXPECT_EQ(ReadFileBytes(tmp.Path("a.txt")), "\x9Elu\x9Dou\xE8k\xFD\r\n");
  list.SetEncoding(TTextEncoding::teUtf8, false);
  list.SaveToFile(tmp.UPath("b.txt"));
  EXPECT_EQ(ReadFileBytes(tmp.Path("b.txt")), "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\r\n");
  TStringList empty;
  empty.SaveToFile(tmp.UPath("c.txt"));
  EXPECT_EQ(ReadFileBytes(tmp.Path("c.txt")), "");
}

TEST(StringListFiles, FileErrorsCarryTheStandardTexts) {
  TTempDir tmp;
  TStringList list;
  list.Add(u"x");
  String missing = tmp.UPath("missing.txt");
  EXPECT_EQ(MessageOf<EFOpenError>([&] { list.LoadFromFile(missing); }),
            "Cannot open file \"" + tmp.Path("missing.txt") + "\". " + StringToUtf8(SysErrorMessage(2)));
  EXPECT_EQ(list.Count(), 1);  // a failed load keeps the lines
  EXPECT_EQ(MessageOf<EFOpenError>([&] { list.LoadFromFile(tmp.UPath("")); }),
            "Cannot open file \"" + tmp.Path("") + "\". " + StringToUtf8(SysErrorMessage(5)));
  // Windows tells a missing folder (3) from a missing file.
#if defined(_WIN32)
  const int missingFolder = 3;
#else
  const int missingFolder = 2;
#endif
  String noFolder = tmp.UPath("no/such/x.txt");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { list.SaveToFile(noFolder); }),
            "Cannot create file \"" + tmp.Path("no/such/x.txt") + "\". " + StringToUtf8(SysErrorMessage(missingFolder)));
}

#if !defined(_WIN32)

TEST(StringListFiles, SavingKeepsPermissionsAndRefusesReadOnlyFiles) {
  TTempDir tmp;
  std::string path = tmp.Path("conf.txt");
  WriteAll(path, "old\r\n");
  chmod(path.c_str(), 0640);
  TStringList list;
  list.Add(u"new");
  list.SaveToFile(Utf8ToString(path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(path), "new\r\n");

  chmod(path.c_str(), 0444);
  EXPECT_EQ(MessageOf<EFCreateError>([&] { list.SaveToFile(Utf8ToString(path)); }),
            "Cannot create file \"" + path + "\". Access is denied.");
  EXPECT_EQ(ReadFileBytes(path), "new\r\n");

  // The replacement keeps the owner of the file it replaces (only root may give files away).
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
    chmod(path.c_str(), 0640);
    list.SaveToFile(Utf8ToString(path));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
  }

  // Saving through a symbolic link writes the file it points at and keeps the link.
  chmod(path.c_str(), 0644);
  std::string link = tmp.Path("link.txt");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  list.SetText(u"via link");
  list.SaveToFile(Utf8ToString(link));
  EXPECT_EQ(ReadFileBytes(path), "via link\r\n");
  struct stat lst;
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
}
#endif

TEST(TextFiles, DecodeSelectsTheEncodingByItsMark) {
  TDecodedText t = DecodeText(std::string("\xFF\xFE" "a\0b", 5), 1250);
  EXPECT_EQ(t.Encoding, TTextEncoding::teUtf16LE);
  EXPECT_EQ(t.Text, u"a\uFFFD");  // an odd last byte is not lost silently
  t = DecodeText("\xEF\xBB" "x", 1250);  // a partial mark is ANSI text
  EXPECT_EQ(t.Encoding, TTextEncoding::teAnsi);
  EXPECT_FALSE(t.HasBOM);
  EXPECT_EQ(t.Text.size(), 3u);
  EXPECT_EQ(EncodeText(u"\u010D", TTextEncoding::teUtf16BE, false), std::string("\x01\x0D", 2));
  EXPECT_EQ(EncodeText(u"\u010D", TTextEncoding::teUtf8, true), "\xEF\xBB\xBF\xC4\x8D");
  EXPECT_EQ(PathToNative(u"C:\\tmp/\u010D"), "C:\\tmp/\xC4\x8D");
}

}  // namespace
