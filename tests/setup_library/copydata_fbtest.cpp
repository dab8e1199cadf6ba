// setup_db_copy_data as an installer calls it (libinstkit.so through dlopen), against the
// Firebird test server: the user data of an old database moved into a new one, the log
// box line by line, an old UNICODE_FSS database, and an old database that is missing.
#include <gtest/gtest.h>

#include "tests/setup_library/db_test_support.h"
#include "tests/support/instkit_loader.h"

namespace {

// The application's schema in both releases (the old database has been upgraded to it).
const char16_t* kSchema[] = {
    u"create table POPISDB (MAJORVERSION smallint not null, MINORVERSION smallint not null,"
    u" RELEASEVERSION smallint not null, POPIS varchar(100))",
    u"create table USERS (ID integer not null primary key, LOGIN varchar(30) not null)",
    u"create table DEN (CISLOEN integer not null primary key, ZPUSOBOBNOVENI char(1))",
    u"create table ZAKAZNIK (ID integer not null primary key, JMENO varchar(60) not null)",
    u"create table OBJEDNAVKA (ID bigint not null primary key, ZAKAZNIK_ID integer not null references ZAKAZNIK,"
    u" CASTKA numeric(18,2))",
    u"create generator GEN_OBJEDNAVKA",
    u"create role PRODEJCE",
    u"insert into POPISDB values (2, 1, 0, 'Verze 2.1')",
};

const char16_t* kOldData[] = {
    u"insert into USERS values (1, 'novak')",
    u"insert into USERS values (2, 'svoboda')",
    u"insert into DEN values (9606, null)",
    u"insert into DEN values (9607, null)",
    u"insert into ZAKAZNIK values (1, 'Žluťoučký kůň')",
    u"insert into ZAKAZNIK values (2, 'Ďábelské ódy')",
    u"insert into OBJEDNAVKA values (5000000001, 1, 1234.56)",
    u"insert into OBJEDNAVKA values (5000000002, 2, 99999999999999.99)",
    u"set generator GEN_OBJEDNAVKA to 5000000002",
    u"grant PRODEJCE to NOVAK",
};

// An application database of the given default character set, with or without the old
// release's data; the test's connection is closed again.
class TReleaseDatabase : public TTestDatabase {
 public:
  TReleaseDatabase(const String& tag, const String& charSet, bool oldData) : TTestDatabase(tag, charSet) {
    for (const char16_t* sql : kSchema) Exec(sql);
    if (oldData)
      for (const char16_t* sql : kOldData) Exec(sql);
    else
      Exec(u"insert into USERS values (1, 'admin')");
    Connection().Disconnect();
  }
  std::vector<std::string> Rows(const String& sql) {
    if (!Connection().Connected()) Connection().Connect();
    std::vector<std::string> rows;
    {
      TIBCQuery query(&Connection());
      query.SetSQL(sql);
      for (query.Open(); !query.Eof(); query.Next()) {
        std::string line;
        for (int i = 0; i < query.FieldCount(); ++i) line += (i ? "|" : "") + StringToUtf8(query.Fields(i).AsString());
        rows.push_back(line);
      }
    }
    Connection().Disconnect();
    return rows;
  }
};

class CopyData : public ::testing::Test {
 protected:
  void SetUp() override {
    Lib();
    LogBox = Lib().instkit_host_create_window(u"EDIT");
  }
  void TearDown() override { Lib().instkit_host_destroy_window(LogBox); }

  // As the installer does: setup_db_connect (client library, user and password) first.
  uint32_t Copy(const std::u16string& oldDatabase, TReleaseDatabase& newDatabase) {
    return Copy(oldDatabase, newDatabase.ServerName(), newDatabase);
  }
  uint32_t Copy(const std::u16string& oldDatabase, const std::u16string& newDatabase, TReleaseDatabase& connected) {
    int32_t o[8];
    const std::u16string library = Utf8ToString(PrivateClientLibrary());
    const std::u16string password = TestSysdbaPassword();
    EXPECT_EQ(Lib().setup_db_connect(library.c_str(), connected.ServerName().c_str(), u"SYSDBA", password.c_str(),
                                     &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], 0),
              1u);
    Lib().setup_db_disconnect(0);
    return Lib().setup_db_copy_data(oldDatabase.c_str(), newDatabase.c_str(), LogBox, 0);
  }
  std::vector<std::string> LogLines() {
    THostVariant v(Lib());
    Lib().instkit_host_get_window_text(LogBox, &v);
    const std::string text = v.V.value ? U8(VariantText(v.V)) : std::string();
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find("\r\n", from);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(from, end - from));
      from = end + 2;
    }
    return lines;
  }

  uint32_t LogBox = 0;
};

TEST_F(CopyData, MovesTheUserDataAndLogsEachStep) {
  TReleaseDatabase oldDb(u"copy_old", u"UTF8", true);
  TReleaseDatabase newDb(u"copy_new", u"UTF8", false);
  ASSERT_EQ(Copy(oldDb.ServerName(), newDb), 1u) << U8(LastError());

  const std::string oldName = U8(oldDb.ServerName()), newName = U8(newDb.ServerName());
  // Referenced tables first, then the server's order; emptied in the reverse order.
  const std::vector<std::string> order = {"ZAKAZNIK", "POPISDB", "USERS", "DEN", "OBJEDNAVKA"};
  std::vector<std::string> expected = {"Připojuji databázi " + oldName, "Připojuji databázi " + newName};
  for (auto t = order.rbegin(); t != order.rend(); ++t) expected.push_back("Mažu data tabulky '" + *t + "'");
  for (const std::string& t : order) expected.push_back("Převádím data tabulky '" + t + "'");
  expected.push_back("Převádím hodnotu generátoru 'GEN_OBJEDNAVKA' na 5000000002");
  expected.push_back("Povoluji roli 'PRODEJCE' pro uživatele 'NOVAK'");
  expected.push_back("DestTransaction.Commit()");
  expected.push_back("Odpojuji databázi " + oldName);
  expected.push_back("Odpojuji databázi " + newName);
  EXPECT_EQ(LogLines(), expected);

  // USERS holds only the old rows; the fix-up of DEN happened in the old database first.
  EXPECT_EQ(newDb.Rows(u"select LOGIN from USERS order by ID"), (std::vector<std::string>{"novak", "svoboda"}));
  EXPECT_EQ(newDb.Rows(u"select CISLOEN, ZPUSOBOBNOVENI from DEN order by 1"),
            (std::vector<std::string>{"9606|a", "9607|"}));
  EXPECT_EQ(oldDb.Rows(u"select ZPUSOBOBNOVENI from DEN where CISLOEN = 9606"), std::vector<std::string>{"a"});
  EXPECT_EQ(newDb.Rows(u"select ID, cast(CASTKA as varchar(30)) from OBJEDNAVKA order by 1"),
            (std::vector<std::string>{"5000000001|1234.56", "5000000002|99999999999999.99"}));
  EXPECT_EQ(newDb.Rows(u"select gen_id(GEN_OBJEDNAVKA, 0) from RDB$DATABASE"), std::vector<std::string>{"5000000002"});
}

TEST_F(CopyData, AnOldUnicodeFssDatabaseIsReadInItsOwnCharacterSet) {
  TReleaseDatabase oldDb(u"copy_old_fss", u"UNICODE_FSS", true);
  TReleaseDatabase newDb(u"copy_new_fss", u"UTF8", false);
  ASSERT_EQ(Copy(oldDb.ServerName(), newDb), 1u) << U8(LastError());
  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "Připojuji databázi " + U8(newDb.ServerName()));
  EXPECT_EQ(log[2], "Připojuji databázi " + U8(oldDb.ServerName()) + " na znakové sadě UNICODE_FSS");
  EXPECT_EQ(newDb.Rows(u"select JMENO from ZAKAZNIK order by ID"),
            (std::vector<std::string>{"Žluťoučký kůň", "Ďábelské ódy"}));
}

TEST_F(CopyData, AMissingOldDatabaseStillClosesBoth) {
  TReleaseDatabase newDb(u"copy_new_alone", u"UTF8", false);
  const std::u16string missing = ServerPath(NewTestDatabasePath(u"copy_missing"));
  EXPECT_EQ(Copy(missing, newDb), 0u);
  EXPECT_NE(U8(LastError()).find("copy_missing"), std::string::npos) << U8(LastError());
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Připojuji databázi " + U8(missing),
                                                  "Odpojuji databázi " + U8(missing),
                                                  "Odpojuji databázi " + U8(newDb.ServerName())}));
  // The new database is untouched.
  EXPECT_EQ(newDb.Rows(u"select LOGIN from USERS"), std::vector<std::string>{"admin"});
}

TEST_F(CopyData, TheSameDatabaseTwiceIsRefusedBeforeAnythingChanges) {
  TReleaseDatabase oldDb(u"copy_same", u"UTF8", true);
  const String path = oldDb.Path();
  const String folder = path.substr(0, path.rfind(u'/'));
  // The same file under another host name and another spelling of its path.
  for (const std::u16string& other : {oldDb.ServerName(), u"127.0.0.1:" + folder + u"/." + path.substr(folder.size())}) {
    SCOPED_TRACE(U8(other));
    EXPECT_EQ(Copy(other, oldDb.ServerName(), oldDb), 0u);
    const std::string error = U8(LastError());
    EXPECT_NE(error.find(" jsou jedna a tatáž databáze"), std::string::npos) << error;
    EXPECT_NE(error.find(U8(other)), std::string::npos) << error;
    EXPECT_EQ(oldDb.Rows(u"select LOGIN from USERS order by ID"), (std::vector<std::string>{"novak", "svoboda"}));
    EXPECT_EQ(oldDb.Rows(u"select count(*) from DEN where ZPUSOBOBNOVENI is null"), std::vector<std::string>{"2"});
  }
}

TEST_F(CopyData, AnEmptyArgumentIsNamed) {
  TReleaseDatabase newDb(u"copy_new_args", u"UTF8", false);
  const std::u16string name = newDb.ServerName();
  struct {
    std::u16string Old, New;
    const char* Message;
  } cases[] = {
      {u"", name, "Není zadána stará databáze, ze které se mají převést data (první argument setup_db_copy_data je"
                  " prázdný)"},
      {u"  ", u"", "Není zadána stará databáze"},
      {name, u"", "Není zadána nová databáze, do které se mají převést data (druhý argument setup_db_copy_data je"
                  " prázdný)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(Copy(c.Old, c.New, newDb), 0u);
    EXPECT_EQ(U8(LastError()).rfind(c.Message, 0), 0u) << U8(LastError());
  }
  EXPECT_EQ(newDb.Rows(u"select LOGIN from USERS"), std::vector<std::string>{"admin"});
}

}  // namespace
