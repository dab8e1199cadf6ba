// aliases.conf as a list of lines: entries, lookups, and byte-exact round trips.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "tests/server_control/fbsim_fixture.h"
#include "server_control/uServerConfig.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
  return SourceDir() + "/tests/fixtures/server_control/" + name;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// UTF-16LE bytes of an ASCII text.
std::string Wide(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class AliasListTest : public TServerControlTest {};

TEST_F(AliasListTest, RoundTripKeepsEveryByteButTheChangedEntry) {
  struct TCase {
    const char* File;
    std::string OldLine, NewLine;
  } cases[] = {
      {"aliases_crlf.conf", "DB=/data/app.fdb", "DB=/srv/new app.fdb"},
      {"aliases_utf8_bom.conf", "DB=/data/app.fdb", "DB=/srv/new app.fdb"},
      {"aliases_cp1250.conf", "DB=/data/app.fdb", "DB=/srv/new app.fdb"},
      {"aliases_utf16_bom.conf", Wide("DB=/data/app.fdb"), Wide("DB=/srv/new app.fdb")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::string path = Dir + "/" + c.File;
    fs::copy_file(Fixture(c.File), path);
    std::string original = ReadFileBytes(path);

    TAliasList list;
    list.LoadFromFile(Utf8ToString(path));
    list.SetAlias(u"DB", u"/srv/new app.fdb");
    list.SaveToFile(Utf8ToString(path));
    EXPECT_EQ(ReadFileBytes(path), Replace(original, c.OldLine, c.NewLine));

    // unchanged list: identical bytes
    TAliasList again;
    again.LoadFromFile(Utf8ToString(path));
    std::string saved = ReadFileBytes(path);
    again.SaveToFile(Utf8ToString(path));
    EXPECT_EQ(ReadFileBytes(path), saved);
  }
}

TEST_F(AliasListTest, NonAsciiNamesAndPathsSurviveInTheirEncoding) {
  for (const char* file : {"aliases_utf8_bom.conf", "aliases_utf16_bom.conf", "aliases_cp1250.conf"}) {
    SCOPED_TRACE(file);
    TAliasList list;
    list.LoadFromFile(Utf8ToString(Fixture(file)));
    EXPECT_EQ(list.GetAlias(u"ÚČTY"), u"/data/účty.fdb");
  }
}

TEST_F(AliasListTest, SetAliasAppendsReplacesAndDeletes) {
  std::string path = Dir + "/aliases.conf";
  fs::copy_file(Fixture("aliases_crlf.conf"), path);
  std::string original = ReadFileBytes(path);
  TAliasList list;
  list.LoadFromFile(Utf8ToString(path));

  list.SetAlias(u"zarn", u"/data/zarn.fdb");  // the commented-out entry is no entry
  EXPECT_EQ(list.Strings(list.Count() - 1), u"zarn=/data/zarn.fdb");
  list.SetAlias(u"LAST", String());            // empty path deletes
  list.SaveToFile(Utf8ToString(path));
  EXPECT_EQ(ReadFileBytes(path),
            Replace(original, "last=/data/last.fdb\r\n", "zarn=/data/zarn.fdb\r\n"));
}

TEST_F(AliasListTest, LookupUsesTheNameExactlyAsWritten) {
  TAliasList list;
  list.SetText(u"# DB=/commented.fdb\r\nDB=/first.fdb\r\ndb=/second.fdb\r\nemployee = /emp.fdb\r\n");
  EXPECT_EQ(list.GetAlias(u"db"), u"/first.fdb");
  EXPECT_EQ(list.GetAlias(u"employee"), u"");          // the blank belongs to the name
  EXPECT_EQ(list.GetAlias(u"employee "), u" /emp.fdb");  // and to the value
  EXPECT_EQ(list.GetAlias(u"missing"), u"");
}

TEST_F(AliasListTest, IsAliasTellsEntriesFromOtherLines) {
  struct TCase {
    const char16_t* Line;
    bool Expected;
  } cases[] = {
      {u"a=b", true},          {u"name = /path", true}, {u"a=b # note", false},
      {u"#a=b", false},        {u"=b", false},          {u"no equals", false},
      {u"", false},            {u"a=", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(TAliasList::IsAlias(StringView(c.Line)), c.Expected) << Utf8(c.Line);
  TAliasList list;
  list.SetText(u"#x\r\nx=y\r\n");
  EXPECT_FALSE(list.IsAlias(0));
  EXPECT_TRUE(list.IsAlias(1));
}

TEST_F(AliasListTest, ModifiedFollowsChangesLoadsAndSaves) {
  std::string path = Dir + "/aliases.conf";
  fs::copy_file(Fixture("aliases_crlf.conf"), path);
  TAliasList list;
  EXPECT_FALSE(list.Modified());
  list.Add(u"a=b");
  EXPECT_TRUE(list.Modified());
  list.LoadFromFile(Utf8ToString(path));
  EXPECT_FALSE(list.Modified());
  list.SetAlias(u"DB", u"/data/app.fdb");  // same value: still a change of the lines
  EXPECT_TRUE(list.Modified());
  list.SaveToFile(Utf8ToString(path));
  EXPECT_FALSE(list.Modified());
  list.Clear();
  EXPECT_TRUE(list.Modified());
}

TEST_F(AliasListTest, ReadOnlyFileLoadsButRefusesTheSave) {
  std::string path = Dir + "/aliases.conf";
  fs::copy_file(Fixture("aliases_crlf.conf"), path);
  std::string original = ReadFileBytes(path);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);

  TAliasList list;
  list.LoadFromFile(Utf8ToString(path));
  EXPECT_TRUE(list.ReadOnly());
  EXPECT_EQ(list.GetAlias(u"DB"), u"/data/app.fdb");
  list.SetAlias(u"DB", u"/elsewhere.fdb");
  EXPECT_THROW(list.SaveToFile(Utf8ToString(path)), EFCreateError);
  EXPECT_EQ(ReadFileBytes(path), original);

  // a writable file loaded later does not clear the mark
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  list.LoadFromFile(Utf8ToString(path));
  EXPECT_TRUE(list.ReadOnly());
}

TEST_F(AliasListTest, FileHeldByAnotherOpenerLoadsAsReadOnly) {
  std::string path = Dir + "/aliases.conf";
  fs::copy_file(Fixture("aliases_crlf.conf"), path);
  TExclusiveFile holder;
  ASSERT_TRUE(holder.Open(Utf8ToString(path)));
  TAliasList list;
  list.LoadFromFile(Utf8ToString(path));
  EXPECT_TRUE(list.ReadOnly());
}

TEST_F(AliasListTest, MissingFileRaisesTheFileError) {
  TAliasList list;
  EXPECT_THROW(list.LoadFromFile(Utf8ToString(Dir + "/none.conf")), EFOpenError);
}

}  // namespace
