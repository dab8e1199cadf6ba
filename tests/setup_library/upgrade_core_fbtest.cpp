// The data module's SQL routines against the Firebird test server: rows affected, the
// parameter check, the DDL counter, AddField's column description on Firebird 3, and the
// reconnect after a Pascal step that runs DDL.
#include <gtest/gtest.h>

#include "platform/emulation/host_windows.h"
#include "platform/windows.h"
#include "setup_library/UDM1.h"
#include "tests/setup_library/db_test_support.h"

using namespace platform;

namespace {

class DataModuleSql : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDataModule();
    DM1->SetClientLibraryName(u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2");
  }
  void TearDown() override { FreeDataModule(); }

  void ConnectModule(TAppDatabase& db) {
    TIBCConnection& con = *DM1->IBCConZARN;
    con.Database = db.ServerName();
    con.Username = u"SYSDBA";
    con.Password = TestSysdbaPassword();
    con.Connect();
  }
};

TEST_F(DataModuleSql, ConnectionsTakeTheLibraryPathAndFetchTextBlobsAsStrings) {
  DM1->SetClientLibraryName(u"/opt/other/libfbclient.so");
  EXPECT_EQ(DM1->IBCConZARN->ClientLibrary, u"/opt/other/libfbclient.so");
  EXPECT_EQ(DM1->IBCConRestruct->ClientLibrary, u"/opt/other/libfbclient.so");
  DM1->SetClientLibraryName(u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2");

  TAppDatabase db(u"textblob", true);
  ConnectModule(db);
  TIBCQuery& query = *DM1->IBCQueryZARN;
  query.SetSQL(u"select cast('Žluťoučký kůň' as blob sub_type text) from RDB$DATABASE");
  query.Open();
  EXPECT_EQ(query.Fields(0).DataType(), ftWideString);
  EXPECT_EQ(query.Fields(0).Size(), 10000);
  EXPECT_EQ(query.Fields(0).AsString(), u"Žluťoučký kůň");
  query.Close();
  DM1->IBCConZARN->Disconnect();
}

TEST_F(DataModuleSql, ExecSQLCountsRowsAndDDLAndNeverCommits) {
  TAppDatabase db(u"execsql", true);
  ConnectModule(db);
  TDM1& dm = *DM1;
  dm.IBCTrZARN->StartTransaction();
  EXPECT_EQ(dm.ExecSQLParams(u"UPDATE ZAKAZNIK SET JMENO = :J WHERE ID = :ID", {Variant(u"Nový"), Variant(2)}), 1);
  EXPECT_EQ(dm.ExecSQL(u"UPDATE ZAKAZNIK SET JMENO = JMENO"), 2);
  // Parameters left unset are sent as NULL.
  EXPECT_EQ(dm.ExecSQL(u"UPDATE POPISDB SET POPIS = :P"), 1);
  EXPECT_EQ(dm.DDLCount(), 0);
  EXPECT_EQ(dm.ExecSQL(u"CREATE TABLE T_DDL (ID INTEGER)"), 0);
  EXPECT_EQ(dm.DDLCount(), 1);

  try {
    dm.ExecSQLParams(u"UPDATE ZAKAZNIK SET JMENO = 'x'", {Variant(1)});
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Nesprávný počet parametrů pro funkci ExexSQLParams");
  }
  // Nothing of it is visible outside the transaction, and rolling back drops it all.
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK"), 2);
  dm.IBCTrZARN->Rollback();
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where JMENO = 'Nový'"), 0);
  dm.IBCConZARN->Disconnect();
}

TEST_F(DataModuleSql, AddFieldSetsTheDescriptionWithCommentOn) {
  TAppDatabase db(u"addfield", true);
  ConnectModule(db);
  TDM1& dm = *DM1;
  dm.AddField(u"ZAKAZNIK", u"POZNAMKA", 2, u"Poznámka k zákazníkovi 'VIP'", u"VARCHAR(100)");
  EXPECT_EQ(dm.DDLCount(), 2);
  dm.IBCTrZARN->Commit();
  EXPECT_EQ(db.Value(u"select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'ZAKAZNIK' and "
                     u"RDB$FIELD_NAME = 'POZNAMKA'")
                .AsString(),
            u"Poznámka k zákazníkovi 'VIP'");
  EXPECT_EQ(db.Int(u"select RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'ZAKAZNIK' and "
                   u"RDB$FIELD_NAME = 'POZNAMKA'"),
            1);
  dm.IBCConZARN->Disconnect();
}

TEST_F(DataModuleSql, PascalStepWithDDLRenewsTheConnectionAndSqlStepDoesNot) {
  TAppDatabase db(u"reconnect", true);
  TScriptDir dir;
  const std::string script = dir.Write(
      "u.xml", ScriptXml({
                   {"1.1.0.0", "SQL", "CREATE TABLE A_SQL (ID INTEGER);"},
                   {"1.2.0.0", "PASCALSCRIPT",
                    "begin\n  ExecSQL('CREATE TABLE B_PAS (ID INTEGER)');\n"
                    "  AddField('ZAKAZNIK', 'TELEFON', 'VARCHAR(20)', 'Telefon', 3);\nend."},
                   {"1.3.0.0", "SQL", "INSERT INTO B_PAS (ID) VALUES (1);\nUPDATE ZAKAZNIK SET TELEFON = '123';"},
               }));
  const HWND log = CreateControl(u"EDIT");
  // Without a password the one remembered for the user (any letter case) is used.
  DM1->StoreUserPassword(u"sysdba", TestSysdbaPassword());
  DM1->UpdateDatabase(db.ServerName(), u"SYSDBA", u"", Utf8ToString(script), log);
  const String text = GetWindowTextW(log);
  DestroyWindow(log);

  EXPECT_EQ(db.Version(), u"1.3.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where TELEFON = '123'"), 2);
  const size_t step2 = text.find(u"update na verzi 1.2.0.0");
  const size_t step3 = text.find(u"update na verzi 1.3.0.0");
  const size_t renewal = text.find(u"Odpojuji databázi\r\nPřipojuji databázi\r\n\r\n");
  ASSERT_NE(renewal, String::npos) << StringToUtf8(text);
  EXPECT_TRUE(step2 < renewal && renewal < step3) << StringToUtf8(text);
  EXPECT_EQ(text.find(u"Odpojuji", renewal + 1), String::npos);  // only after the Pascal step
  EXPECT_NE(text.find(u"Přidávám pole TELEFON do tabulky ZAKAZNIK na pozici 3"), String::npos);
  EXPECT_EQ(DM1->DDLCount(), 0);
  EXPECT_EQ(DM1->Memo(), nullptr);
  EXPECT_FALSE(DM1->IBCConZARN->Connected());
}

}  // namespace
