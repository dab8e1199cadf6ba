// Connections against the test server: information items, errors with their messages,
// a lost attachment, and unloading the client library.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/dataaccess/fb_test_support.h"
#include "tests/dataaccess/test_util.h"

namespace {

const String kClientLibrary = u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

TEST(Connection, ReadsDatabaseInformation) {
  TTestDatabase db(u"info");
  TIBCConnection& con = db.Connection();
  ASSERT_TRUE(con.Connected());
  EXPECT_EQ(con.AttachedUsers(), std::vector<String>{u"SYSDBA"});
  EXPECT_EQ(con.ODSMajorVersion(), 12);
  EXPECT_EQ(con.ODSMinorVersion(), 0);
  EXPECT_NE(con.ServerVersion().find(u"Firebird 3.0"), String::npos) << U8(con.ServerVersion());
  EXPECT_EQ(con.FirebirdVersion().rfind(u"LI-V3.0", 0), 0u) << U8(con.FirebirdVersion());
  EXPECT_EQ(con.DatabaseSQLDialect(), 3);
  EXPECT_FALSE(con.ReadOnly());
  EXPECT_GE(con.PageSize(), 4096);

  // A second attachment shows up in the user list.
  TIBCConnection other;
  ConfigureTestConnection(other, db.Path());
  other.Connect();
  EXPECT_EQ(con.AttachedUsers().size(), 2u);
  other.Disconnect();
  EXPECT_FALSE(other.Connected());
  EXPECT_EQ(con.AttachedUsers().size(), 1u);
}

TEST(Connection, CreatesWithPageSizeAndListsTables) {
  TIBCConnection con;
  String path = NewTestDatabasePath(u"pagesize");
  ConfigureTestConnection(con, path);
  con.CreateDatabase(u"UTF8", 16384);
  EXPECT_EQ(con.PageSize(), 16384);
  con.ExecSQL(u"create table ZETA (A integer)");
  con.ExecSQL(u"create table ALPHA (A integer)");
  con.ExecSQL(u"create view BETA as select A from ALPHA");
  std::vector<String> names;
  con.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<String>{u"ALPHA", u"BETA", u"ZETA"}));
  con.GetTableNames(names, false, true);
  EXPECT_EQ(names, (std::vector<String>{u"ALPHA", u"ZETA"}));
  con.GetTableNames(names, true);
  EXPECT_NE(std::find(names.begin(), names.end(), u"RDB$RELATIONS"), names.end());
  con.DropDatabase();
  EXPECT_FALSE(con.Connected());
  EXPECT_FALSE(std::filesystem::exists(StringToUtf8(path)));
}

struct TConnectFailure {
  const char* Case;
  String Library;
  String Database;
  String Password;
  int Code;
  const char16_t* Text;
};

TEST(Connection, FailuresCarryTheirMessageAndLeaveNothingAttached) {
  TTestDatabase db(u"failures");
  const String missing = TestDatabaseDir() + u"/does_not_exist.fdb";
  const TConnectFailure cases[] = {
      {"wrong client library", u"/nonexistent/libfbclient.so", db.ServerName(), TestSysdbaPassword(), 0,
       u"Cannot load client library \"/nonexistent/libfbclient.so\""},
      {"not a client library", u"/lib/x86_64-linux-gnu/libz.so.1", db.ServerName(), TestSysdbaPassword(), 0,
       u"is not a Firebird client library"},
      {"unreachable server", kClientLibrary, u"localhost/3059:" + db.Path(), TestSysdbaPassword(), 335544721,
       u"Unable to complete network request to host"},
      {"wrong password", kClientLibrary, db.ServerName(), u"wrong-password", 335544472,
       u"Your user name and password are not defined"},
      // A legacy password check would compare only the first eight characters.
      {"the right password with more after it", kClientLibrary, db.ServerName(), TestSysdbaPassword() + u"X",
       335544472, u"Your user name and password are not defined"},
      {"the right password without its last character", kClientLibrary, db.ServerName(),
       Copy(TestSysdbaPassword(), 1, int(TestSysdbaPassword().size()) - 1), 335544472,
       u"Your user name and password are not defined"},
      {"missing database", kClientLibrary, ServerPath(missing), TestSysdbaPassword(), 335544344, missing.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TIBCConnection con(u"Failing");
    con.ClientLibrary = c.Library;
    con.Database = c.Database;
    con.Username = u"SYSDBA";
    con.Password = c.Password;
    con.CharSet = u"UTF8";
    auto e = CatchIBC([&] { con.Connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode, c.Code);
    EXPECT_NE(e->Message().find(c.Text), String::npos) << U8(e->Message());
    EXPECT_EQ(e->Message().find(u"wrong-password"), String::npos);
    EXPECT_FALSE(con.Connected());
  }
  EXPECT_EQ(db.Connection().AttachedUsers().size(), 1u);
}

TEST(Connection, LostAttachmentGivesClearErrorAndClosesTheConnection) {
  TTestDatabase db(u"lost");
  db.Exec(u"create table T (A integer)");
  db.Exec(u"insert into T values (1)");

  TIBCConnection victim(u"Victim");
  ConfigureTestConnection(victim, db.Path());
  victim.Connect();
  TIBCQuery query(&victim);
  query.SetSQL(u"select A from T");
  query.Open();
  ASSERT_FALSE(query.Eof());

  db.Exec(u"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection");

  TIBCSQL update(&victim);
  update.SetSQL(u"update T set A = 2");
  auto e = CatchIBC([&] { update.Execute(); });
  ASSERT_TRUE(e);
  EXPECT_TRUE(IsConnectionLostError(e->ErrorCode)) << e->ErrorCode << " " << U8(e->Message());
  EXPECT_NE(e->Message().find(u"was lost and is closed"), String::npos) << U8(e->Message());
  EXPECT_FALSE(victim.Connected());
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());

  // Later use says the connection is closed; reconnecting works again.
  auto closed = CatchIBC([&] { update.Execute(); });
  ASSERT_TRUE(closed);
  EXPECT_EQ(U8(closed->Message()), "Connection \"Victim\" is not open");
  victim.Connect();
  query.Open();
  EXPECT_EQ(query.Fields(0).AsInteger(), 1);
}

TEST(Connection, UnloadingTheLibraryDetachesAndFreesTheDatabaseFile) {
  TTestDatabase db(u"unload");
  db.Exec(u"create table T (NAME varchar(20))");
  db.Exec(u"insert into T values ('kept')");

  TIBCConnection con(u"Unloading");
  ConfigureTestConnection(con, db.Path());
  con.ClientLibrary = kClientLibrary;
  con.Connect();
  TIBCQuery query(&con);
  query.SetSQL(u"select NAME from T");
  query.Open();
  TIBCClientLibrary* library = TIBCClientLibrary::Find(kClientLibrary);
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(library->Loaded());

  // Unloading with an attachment open detaches it first.
  library->Unload();
  EXPECT_FALSE(library->Loaded());
  EXPECT_FALSE(con.Connected());
  EXPECT_FALSE(query.Active());

  // Every attachment through that library went with it: the file is free to copy.
  EXPECT_FALSE(db.Connection().Connected());
  const std::string copy = StringToUtf8(NewTestDatabasePath(u"unload_copy"));
  std::filesystem::copy_file(StringToUtf8(db.Path()), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::all);

  // The library loads again on the next connection; the copy is a working database.
  TIBCConnection copyCon;
  ConfigureTestConnection(copyCon, Utf8ToString(copy));
  copyCon.ClientLibrary = kClientLibrary;
  copyCon.Connect();
  EXPECT_TRUE(library->Loaded());
  EXPECT_EQ(U8(copyCon.ExecSQL(u"select NAME from T").AsString()), "kept");
  copyCon.DropDatabase();
}

TEST(Connection, ApostropheInAValueGoesThroughTheQuoteHelper) {
  TTestDatabase db(u"quote");
  db.Exec(u"create table PEOPLE (NAME varchar(40))");
  const String name = u"O'Brien ''; drop table PEOPLE; --";
  TIBCConnection& con = db.Connection();
  con.ExecSQL(Format(u"insert into PEOPLE values ('%s')", {EscapeSqlLiteral(name)}));
  Variant found = con.ExecSQL(Format(u"select count(*) from PEOPLE where NAME = '%s'", {EscapeSqlLiteral(name)}));
  EXPECT_EQ(found.AsInteger(), 1);
  EXPECT_EQ(U8(con.ExecSQL(u"select NAME from PEOPLE").AsString()), U8(name));
}

}  // namespace
