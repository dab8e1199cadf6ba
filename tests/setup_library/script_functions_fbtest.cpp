// What Pascal-syntax update steps can call, through real update scripts run by
// setup_db_xml_script against the test server: one step per group of functions, each
// checked in the database and in the lines it writes into the log box.
#include <gtest/gtest.h>

#include "tests/setup_library/db_test_support.h"
#include "tests/support/instkit_loader.h"

namespace {

class ScriptFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t o[8];
    const std::u16string library = Utf8ToString(PrivateClientLibrary());
    Lib().setup_db_connect(library.c_str(), u"", u"", u"", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], 0);
    Lib().setup_db_disconnect(0);
    LogBox = Lib().instkit_host_create_window(u"EDIT");
  }
  void TearDown() override { Lib().instkit_host_destroy_window(LogBox); }

  // Runs one Pascal step (version 1.1) on a fresh database; the log box's text.
  std::string RunStep(TAppDatabase& db, const std::string& program) {
    Lib().instkit_host_send_message(LogBox, 0x000C /*WM_SETTEXT*/, 0, reinterpret_cast<intptr_t>(u""));
    const std::string file = Dir.Write("u.xml", ScriptXml({{"1.1.0.0", "PASCALSCRIPT", program, "Krok"}}));
    const uint32_t ok = Lib().setup_db_xml_script(db.ServerName().c_str(), u"SYSDBA", TestSysdbaPassword().c_str(),
                                                  Utf8ToString(file).c_str(), LogBox, 0, 0);
    THostVariant v(Lib());
    Lib().instkit_host_get_window_text(LogBox, &v);
    const std::string log = StringToUtf8(VariantText(v.V));
    EXPECT_EQ(ok, 1u) << StringToUtf8(LastError()) << "\n" << log;
    return log;
  }
  // The lines the step wrote: between the savepoint line and the two empty lines after it.
  static std::string StepLines(const std::string& log) {
    const std::string start = "Vytvářím SAVEPOINT\r\n";
    const size_t from = log.find(start);
    if (from == std::string::npos) return "(no step)";
    const size_t begin = from + start.size();
    return log.substr(begin, log.find("\r\n\r\n\r\n", begin) + 2 - begin);
  }

  uint32_t LogBox = 0;
  TScriptDir Dir;
};

TEST_F(ScriptFunctions, GlobalFunctionsOfTheDataModule) {
  TAppDatabase db(u"sf_global", true);
  const std::string log = RunStep(db, R"(var
  n: Integer;
  c: Char;
begin
  n := ExecSQL('INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (10, ''Nový'')');
  WriteMsgFmt('Vloženo %d do %s', [n, 'ZAKAZNIK']);
  n := ExecSQLParams('UPDATE ZAKAZNIK SET JMENO = :J WHERE ID = :I', ['Změněný', 10]);
  WriteMsg('Změněno: ' + IntToStr(n));
  n := ExecSQLParams('DELETE FROM ZAKAZNIK WHERE ID = 2', []);
  WriteMsg('Smazáno: ' + IntToStr(n));
  WriteMsg('Počet: ' + VarToStr(QueryValue('SELECT COUNT(*) FROM ZAKAZNIK', 0)));
  if VarIsNull(QueryValue('SELECT ID FROM ZAKAZNIK', -1)) and
     VarIsNull(QueryValue('SELECT ID FROM ZAKAZNIK WHERE ID < 0', 0)) then
    WriteMsg('Null');
  try
    ExecSQLParams('UPDATE ZAKAZNIK SET JMENO = :J WHERE ID = 10', ['a', 'b']);
  except
    on E: Exception do WriteMsg(E.Message);
  end;
  ShowProgress('nic', 50);
  HideProgress();
  WriteMsg(DecodeRC(EncodeDate(1985, 3, 5), '2XW9F', c) + ' ' + c);
  WriteMsg(UTF8Decode('ÄŤ'));
  AddField('ZAKAZNIK', 'POZNAMKA', 'VARCHAR(40)', 'Poznámka', 2);
end.)");
  EXPECT_EQ(StepLines(log),
            "Vloženo 1 do ZAKAZNIK\r\nZměněno: 1\r\nSmazáno: 1\r\nPočet: 2\r\nNull\r\n"
            "Nesprávný počet parametrů pro funkci ExexSQLParams\r\n855305PQA3 G\r\nč\r\n"
            "Přidávám pole POZNAMKA do tabulky ZAKAZNIK na pozici 2\r\n");
  // The global AddField counts as DDL: the runner reconnects after the step.
  EXPECT_NE(log.find("Odpojuji databázi\r\nPřipojuji databázi"), std::string::npos);
  EXPECT_EQ(StringToUtf8(db.Value(u"select JMENO from ZAKAZNIK where ID = 10").AsString()), "Změněný");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK"), 2);
  EXPECT_EQ(db.Int(u"select RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'POZNAMKA'"), 1);
}

TEST_F(ScriptFunctions, StringAndDateFunctions) {
  TAppDatabase db(u"sf_strings", true);
  const std::string log = RunStep(db, R"(var
  d: TDateTime;
begin
  WriteMsg(ReplaceStr('a-b-a-b', 'a', 'xy') + '|' + ReplaceStr('aaa', 'aa', 'b') + '|' + ReplaceStr('Ab', 'a', 'z'));
  WriteMsg(ExtractWord(2, 'jedna, dva;tři', [',', ';', ' ']) + '|' + ExtractWord(3, 'jedna, dva;tři', [',', ';', ' ']) +
           '|' + ExtractWord(4, 'a b', [' ']) + '|' + ExtractWord(1, 'celé', []));
  WriteMsg(BoolToStr(StringInArray('b', ['a', 'b']), True) + ' ' + BoolToStr(StringInArray('B', ['a', 'b']), True));
  d := EncodeDate(2016, 1, 31) + EncodeTime(10, 30, 0, 0);
  WriteMsg(FormatDateTime('d.m.yyyy hh:nn', DateOf(d)) + '|' + FormatDateTime('hh:nn', TimeOf(d)));
  WriteMsg(FormatDateTime('d.m.yyyy hh:nn', IncDay(d, 1)) + '|' + FormatDateTime('d.m.yyyy hh:nn', IncMonth(d, 1)) +
           '|' + FormatDateTime('d.m.yyyy', IncYear(EncodeDate(2016, 2, 29), 1)) + '|' +
           FormatDateTime('d.m.yyyy hh:nn', RecodeDay(d, 5)));
  WriteMsg('[' + VarFormatDateTime('yyyy-mm-dd', Null) + '] ' + VarFormatDateTime('yyyy-mm-dd', VarFromDateTime(d)));
  try
    RecodeDay(EncodeDate(2017, 2, 1), 30);
  except
    on E: Exception do WriteMsg('Chyba data');
  end;
end.)");
  EXPECT_EQ(StepLines(log),
            "xy-b-xy-b|ba|Ab\r\ndva|tři||celé\r\nTrue False\r\n31.1.2016 00:00|10:30\r\n"
            "1.2.2016 10:30|29.2.2016 10:30|28.2.2017|5.1.2016 10:30\r\n[] 2016-01-31\r\nChyba data\r\n");
}

TEST_F(ScriptFunctions, DatabaseObjectOperations) {
  TAppDatabase db(u"sf_database", true);
  const std::string log = RunStep(db, R"(var
  L: TStringList;
  n: Integer;
begin
  L := TStringList.Create;
  try
    if not database.FieldExists('ZAKAZNIK', 'TELEFON') then
      database.AddField('ZAKAZNIK', 'TELEFON', 'VARCHAR(20)', 'Telefon', 2);
    WriteMsg(BoolToStr(database.FieldExists('ZAKAZNIK', 'TELEFON'), True) + ' ' +
             BoolToStr(database.TableExists('zakaznik'), True) + ' ' + BoolToStr(database.ViewExists('ZAKAZNIK'), True));
    database.CreateDomain('D_KOD', 'VARCHAR(5)', 'Kód');
    database.CreateGenerator('GEN_ZAKAZNIK', 100, 'Čísla zákazníků');
    database.CreateIndex('IX_ZAKAZNIK_JMENO', 'ZAKAZNIK', 'JMENO');
    database.CreateRole('R_CTENAR');
    n := database.GetRelationNames(L, True, False, False, ['POPISDB']);
    WriteMsg(IntToStr(n) + ': ' + Trim(L.Text));
    n := database.GetIndexNames(L, True, True, False, 'ZAKAZNIK', []);
    WriteMsg(IntToStr(n) + ': ' + Trim(L.Text));
    // The generator list reads outside the step's transaction: it sees committed work.
    transaction.CommitRetaining;
    database.GetGeneratorNames(L);
    WriteMsg(Trim(L.Text) + ' ' + BoolToStr(database.GeneratorExists('GEN_ZAKAZNIK'), True));
    WriteMsg(IntToStr(database.GrantPrivileges('R_CTENAR', 'ZAKAZNIK', 13, 0, 2)) + ' ' +
             IntToStr(database.GetPrivileges('R_CTENAR', 'ZAKAZNIK', 13, 0)));
    database.RevokeAllPrivileges('R_CTENAR', 'ZAKAZNIK', 13, 0);
    WriteMsg(IntToStr(database.GetPrivileges('R_CTENAR', 'ZAKAZNIK', 13, 0)));
    WriteMsg(BoolToStr(database.GetTablePrimaryKeyIndex('ZAKAZNIK') <> '', True));
    WriteMsg(IntToStr(database.ServerMajorVersion) + ' ' + BoolToStr(database.IsFirebirdConnect, True) + ' ' +
             BoolToStr(database.GetServerTime > EncodeDate(2020, 1, 1), True));
    try
      database.DropField('ZAKAZNIK', 'NEEXISTUJE');
    except
      on E: Exception do WriteMsg('Zachyceno: ' + E.ClassName);
    end;
    try
      database.GetIndexNames(L, True, True, False, 'NEEXISTUJE', []);
    except
      on E: Exception do WriteMsg(E.Message);
    end;
  finally
    L.Free;
  end;
end.)");
  EXPECT_EQ(StepLines(log),
            "True True False\r\n1: ZAKAZNIK\r\n1: IX_ZAKAZNIK_JMENO\r\nGEN_ZAKAZNIK True\r\n2 2\r\n0\r\nTrue\r\n3 True True\r\n"
            "Zachyceno: EIBCError\r\nIBCConZARN:\r\nDatabázový objekt \"NEEXISTUJE\" neexistuje\r\n");
  // The object's AddField logs nothing and needs no reconnect.
  EXPECT_EQ(log.find("Odpojuji"), std::string::npos);
  EXPECT_EQ(db.Int(u"select RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'TELEFON'"), 1);
  EXPECT_EQ(db.Value(u"select gen_id(GEN_ZAKAZNIK, 0) from RDB$DATABASE").AsInt64(), 100);
  EXPECT_TRUE(IndexExists(db.Connection(), u"IX_ZAKAZNIK_JMENO"));
  EXPECT_TRUE(RoleExists(db.Connection(), u"R_CTENAR"));
}

TEST_F(ScriptFunctions, QueriesTransactionAndTheConnectionsOwnOperations) {
  TAppDatabase db(u"sf_dataset", true);
  db.Exec(u"CREATE TABLE LOG_ZAZNAM (TEXT VARCHAR(40), CISLO INTEGER)");
  db.Exec(u"CREATE PROCEDURE ZAPIS (T VARCHAR(40), C INTEGER = 7) AS BEGIN INSERT INTO LOG_ZAZNAM VALUES (:T, :C); END");
  const std::string log = RunStep(db, R"(var
  L: TStringList;
begin
  WriteMsg(BoolToStr(transaction.Active, True));
  dataset.SQL.Text := 'SELECT ID, JMENO FROM ZAKAZNIK WHERE ID >= :OD ORDER BY ID';
  dataset.ParamByName('OD').AsInteger := 2;
  dataset.Open;
  while not dataset.Eof do
  begin
    WriteMsg(dataset.FieldByName('ID').AsString + ' ' + dataset.Fields[1].AsString + ' ' + dataset['JMENO']);
    dataset.Next;
  end;
  dataset.Close;
  dataset.SQL.Clear;
  dataset.SQL.Add('UPDATE ZAKAZNIK SET JMENO = ''Dvořák'' WHERE ID = 1');
  dataset.ExecSQL;
  WriteMsg(IntToStr(dataset.RowsAffected));
  WriteMsg(VarToStr(database.ExecSQLEx('SELECT JMENO FROM ZAKAZNIK WHERE ID = :ID', ['ID', 1])));
  database.ExecProc('ZAPIS', ['pozičně', 1]);
  database.ExecProcEx('ZAPIS', ['T', 'jménem']);
  L := TStringList.Create;
  database.GetFieldNames('ZAKAZNIK', L);
  WriteMsg(StringReplace(Trim(L.Text), #13#10, ',', [rfReplaceAll]));
  database.GetTableNames(L, False);
  WriteMsg(StringReplace(Trim(L.Text), #13#10, ',', [rfReplaceAll]));
  L.Free;
end.)");
  EXPECT_EQ(StepLines(log),
            "True\r\n2 Svoboda Svoboda\r\n1\r\nDvořák\r\nID,JMENO\r\nLOG_ZAZNAM,POPISDB,ZAKAZNIK\r\n");
  EXPECT_EQ(StringToUtf8(db.Value(u"select JMENO from ZAKAZNIK where ID = 1").AsString()), "Dvořák");
  EXPECT_EQ(StringToUtf8(db.Value(u"select list(TEXT || '=' || CISLO, ';') from (select * from LOG_ZAZNAM order by "
                                  u"CISLO)")
                             .AsString()),
            "pozičně=1;jménem=7");
}

}  // namespace
