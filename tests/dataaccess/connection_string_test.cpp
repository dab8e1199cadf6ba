// Connection texts: which part names the server, and the texts written for a server.
#include <gtest/gtest.h>

#include "dataaccess/ibc_connection_string.h"

namespace {

std::string U8(const String& s) { return StringToUtf8(s); }

struct TParseCase {
  const char16_t* Text;
  const char16_t* Server;  // empty: no host in front, Path is the whole text
  const char16_t* Port;
  const char16_t* Path;
};

TEST(ConnectionString, ParsesHostPortAndPath) {
  const TParseCase cases[] = {
      {u"localhost:/var/db/app.fdb", u"localhost", u"", u"/var/db/app.fdb"},
      {u"db-server/3051:/var/db/app.fdb", u"db-server", u"3051", u"/var/db/app.fdb"},
      {u"db-server/gds_db:app", u"db-server", u"gds_db", u"app"},
      {u"localhost:C:\\data\\app.fdb", u"localhost", u"", u"C:\\data\\app.fdb"},
      {u"[::1]:/var/db/app.fdb", u"[::1]", u"", u"/var/db/app.fdb"},
      {u"[fe80::1]/3051:C:\\data\\app.fdb", u"[fe80::1]", u"3051", u"C:\\data\\app.fdb"},
      {u"localhost:", u"localhost", u"", u""},
      // No host in front: the text is the database as the local server sees it.
      {u"/var/db/app.fdb", u"", u"", u"/var/db/app.fdb"},
      {u"C:\\data\\app.fdb", u"", u"", u"C:\\data\\app.fdb"},
      {u"C:/data/app.fdb", u"", u"", u"C:/data/app.fdb"},
      {u"app", u"", u"", u"app"},
      {u"\\\\server\\share\\app.fdb", u"", u"", u"\\\\server\\share\\app.fdb"},
      {u"\\\\server\\C:\\app.fdb", u"", u"", u"\\\\server\\C:\\app.fdb"},
      {u"./db:x.fdb", u"", u"", u"./db:x.fdb"},
      {u"/db/a:b.fdb", u"", u"", u"/db/a:b.fdb"},
      {u"a/b/c:/app.fdb", u"", u"", u"a/b/c:/app.fdb"},
      {u"/3051:/app.fdb", u"", u"", u"/3051:/app.fdb"},
      {u"[::1/app.fdb", u"", u"", u"[::1/app.fdb"},
      {u"[::1]x:/app.fdb", u"", u"", u"[::1]x:/app.fdb"},
      {u"[]:/app.fdb", u"", u"", u"[]:/app.fdb"},
      {u"", u"", u"", u""},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    const TIBCDatabaseLocation location = ParseConnectionString(c.Text);
    EXPECT_EQ(U8(location.Server), U8(c.Server));
    EXPECT_EQ(U8(location.Port), U8(c.Port));
    EXPECT_EQ(U8(location.Path), U8(c.Path));
  }
}

struct TFormatCase {
  const char16_t* Server;
  const char16_t* Port;
  const char16_t* Address;  // FormatServerAddress
  const char16_t* Text;     // FormatConnectionString with the target "/db.fdb"
};

TEST(ConnectionString, FormatsServerAndPort) {
  const TFormatCase cases[] = {
      {u"db-server", u"", u"db-server", u"db-server:/db.fdb"},
      {u"db-server", u"3050", u"db-server", u"db-server:/db.fdb"},
      {u"db-server", u"3051", u"db-server/3051", u"db-server/3051:/db.fdb"},
      {u"::1", u"", u"[::1]", u"[::1]:/db.fdb"},
      {u"[::1]", u"3051", u"[::1]/3051", u"[::1]/3051:/db.fdb"},
      // The local server: the text alone (the port setting goes with a server only).
      {u"", u"", u"", u"/db.fdb"},
      {u"", u"3051", u"localhost/3051", u"/db.fdb"},
  };
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(U8(String(c.Server) + u" " + c.Port));
    EXPECT_EQ(U8(FormatServerAddress(c.Server, c.Port)), U8(c.Address));
    const String text = FormatConnectionString(c.Server, c.Port, u"/db.fdb");
    EXPECT_EQ(U8(text), U8(c.Text));
    // What is written reads back as the same server.
    const TIBCDatabaseLocation back = ParseConnectionString(text);
    EXPECT_EQ(U8(back.Path), "/db.fdb");
    if (*c.Server) {
      EXPECT_EQ(U8(FormatServerAddress(back.Server, back.Port)), U8(c.Address));
    }
  }
}

TEST(ConnectionString, SettingsWinOverTheTextAndKeepThePortWithoutAHost) {
  const TIBCDatabaseLocation set = ResolveDatabaseLocation(u"db-server", u"3051", u"other:/db.fdb");
  EXPECT_EQ(U8(set.Server), "db-server");
  EXPECT_EQ(U8(set.Port), "3051");
  EXPECT_EQ(U8(set.Path), "other:/db.fdb");
  const TIBCDatabaseLocation inText = ResolveDatabaseLocation(u"", u"3051", u"other/3052:/db.fdb");
  EXPECT_EQ(U8(inText.Server), "other");
  EXPECT_EQ(U8(inText.Port), "3052");
  EXPECT_EQ(U8(inText.Path), "/db.fdb");
  const TIBCDatabaseLocation local = ResolveDatabaseLocation(u"", u"3051", u"app");
  EXPECT_EQ(U8(local.Server), "");
  EXPECT_EQ(U8(local.Port), "3051");
  EXPECT_EQ(U8(local.Path), "app");
}

}  // namespace
