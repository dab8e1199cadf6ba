// Queries, commands, transactions and scripts against the test server.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/dataaccess/fb_test_support.h"
#include "tests/dataaccess/test_util.h"

namespace {

const char16_t* kAllTypesTable =
    u"create table ALLTYPES ("
    u" ID integer not null primary key, C_SMALL smallint, C_INT integer, C_BIG bigint,"
    u" C_NUM numeric(9,2), C_DEC decimal(18,4), C_FLOAT float, C_DOUBLE double precision,"
    u" C_DATE date, C_TIME time, C_TS timestamp, C_CHAR char(5), C_VARCHAR varchar(30),"
    u" C_MEMO blob sub_type text, C_BOOL boolean)";

TEST(Query, AllCommonTypesRoundTripThroughParameters) {
  TTestDatabase db(u"types");
  db.Exec(kAllTypesTable);
  TIBCConnection& con = db.Connection();

  TIBCSQL insert(&con);
  insert.SetSQL(u"insert into ALLTYPES values (:ID, :C_SMALL, :C_INT, :C_BIG, :C_NUM, :C_DEC, :C_FLOAT,"
                u" :C_DOUBLE, :C_DATE, :C_TIME, :C_TS, :C_CHAR, :C_VARCHAR, :C_MEMO, :C_BOOL)");
  ASSERT_EQ(insert.ParamCount(), 15);
  const TDateTime date = EncodeDate(2016, 11, 1);
  const TDateTime time = EncodeTime(19, 27, 32, 125);
  const String memo = String(70000, u'm') + u" Žluťoučký kůň";
  insert.ParamByName(u"ID").SetAsInteger(1);
  insert.ParamByName(u"C_SMALL").SetAsInteger(-32768);
  insert.ParamByName(u"C_INT").SetAsInteger(2147483647);
  insert.ParamByName(u"C_BIG").SetAsLargeInt(-9000000000000000000LL);
  insert.ParamByName(u"C_NUM").SetAsFloat(1234567.89);
  insert.ParamByName(u"C_DEC").SetAsString(u"-12345678901234.5678");
  insert.ParamByName(u"C_FLOAT").SetAsFloat(1.5);
  insert.ParamByName(u"C_DOUBLE").SetAsFloat(-2.25e-300);
  insert.ParamByName(u"C_DATE").SetAsDateTime(date);
  insert.ParamByName(u"C_TIME").SetAsDateTime(time);
  insert.ParamByName(u"C_TS").SetAsDateTime(date + time);
  insert.ParamByName(u"C_CHAR").SetAsString(u"ab");
  insert.ParamByName(u"C_VARCHAR").SetAsString(u"Příliš žluťoučký kůň");
  insert.ParamByName(u"C_MEMO").SetAsString(memo);
  insert.ParamByName(u"C_BOOL").SetAsBoolean(true);
  EXPECT_EQ(insert.Params(4).DataType(), ftUnknown);  // known after prepare
  insert.Execute();
  EXPECT_EQ(insert.Params(4).DataType(), ftFloat);
  EXPECT_EQ(insert.RowsAffected(), 1);
  // Unassigned or cleared parameters are NULL.
  for (int i = 1; i < insert.ParamCount(); ++i) insert.Params(i).Clear();
  insert.Params(0).SetAsInteger(2);
  insert.Execute();

  TIBCQuery query(&con);
  query.SetSQL(u"select * from ALLTYPES order by ID");
  query.Open();
  ASSERT_FALSE(query.Eof());
  struct TExpected {
    const char16_t* Name;
    TFieldType Type;
  } types[] = {{u"ID", ftInteger},       {u"C_SMALL", ftSmallint},  {u"C_INT", ftInteger},
               {u"C_BIG", ftLargeint},   {u"C_NUM", ftFloat},       {u"C_DEC", ftFloat},
               {u"C_FLOAT", ftFloat},    {u"C_DOUBLE", ftFloat},    {u"C_DATE", ftDate},
               {u"C_TIME", ftTime},      {u"C_TS", ftDateTime},     {u"C_CHAR", ftFixedWideChar},
               {u"C_VARCHAR", ftWideString}, {u"C_MEMO", ftWideMemo}, {u"C_BOOL", ftBoolean}};
  ASSERT_EQ(query.FieldCount(), 15);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(U8(query.Fields(i).FieldName()), U8(types[i].Name));
    EXPECT_EQ(query.Fields(i).DataType(), types[i].Type) << U8(types[i].Name);
  }
  EXPECT_EQ(query.Fields(12).Size(), 30);
  EXPECT_EQ(query.FieldByName(u"c_small").Value().AsInteger(), -32768);
  EXPECT_EQ(query.FieldByName(u"C_INT").Value().VarType(), varInteger);
  EXPECT_EQ(query.FieldByName(u"C_INT").AsInteger(), 2147483647);
  EXPECT_EQ(query.FieldByName(u"C_BIG").Value().AsInt64(), -9000000000000000000LL);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"C_NUM").Value().AsDouble(), 1234567.89);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"C_DEC").AsFloat(), -12345678901234.5678);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"C_FLOAT").AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"C_DOUBLE").AsFloat(), -2.25e-300);
  EXPECT_EQ(query.FieldByName(u"C_DATE").Value().VarType(), varDate);
  EXPECT_DOUBLE_EQ(query.FieldByName(u"C_DATE").AsDateTime(), date);
  EXPECT_NEAR(query.FieldByName(u"C_TIME").AsDateTime(), time, 1e-9);
  EXPECT_NEAR(query.FieldByName(u"C_TS").AsDateTime(), date + time, 1e-9);
  EXPECT_EQ(U8(query.FieldByName(u"C_CHAR").AsString()), "ab");
  EXPECT_EQ(U8(query.FieldByName(u"C_VARCHAR").Value().AsString()), "Příliš žluťoučký kůň");
  EXPECT_EQ(query.FieldByName(u"C_MEMO").Value().AsString(), memo);
  EXPECT_EQ(query.FieldByName(u"C_BOOL").Value().AsBoolean(), true);
  EXPECT_THROW(query.FieldByName(u"NO_SUCH"), EIBCError);

  query.Next();
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.Fields(0).AsInteger(), 2);
  for (int i = 1; i < query.FieldCount(); ++i) {
    EXPECT_TRUE(query.Fields(i).IsNull()) << U8(query.Fields(i).FieldName());
    EXPECT_TRUE(query.Fields(i).Value().IsNull());
  }
  query.Next();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.RecordCount(), 2);
  query.Close();
  EXPECT_FALSE(query.Active());
}

TEST(Query, TextBlobMappingRuleReportsStrings) {
  TTestDatabase db(u"mapping");
  db.Exec(u"create table T (M blob sub_type text)");
  db.Exec(u"insert into T values ('memo text')");
  db.Connection().TextBlobsAsStrings = true;
  TIBCQuery query(&db.Connection());
  query.SetSQL(u"select M from T");
  query.Open();
  EXPECT_EQ(query.Fields(0).DataType(), ftWideString);
  EXPECT_EQ(query.Fields(0).Size(), 10000);
  EXPECT_EQ(U8(query.Fields(0).AsString()), "memo text");
}

TEST(Query, CharacterSetsConvertBothWays) {
  const String text = u"Příliš žluťoučký kůň úpěl ďábelské ódy";
  TTestDatabase db(u"charsets", u"UTF8");
  db.Exec(u"create table T (ID integer, V_UTF8 varchar(60) character set UTF8,"
          u" V_1250 varchar(60) character set WIN1250, M_1250 blob sub_type text character set WIN1250,"
          u" C_1250 char(40) character set WIN1250)");
  for (const char16_t* writer : {u"WIN1250", u"UTF8"}) {
    SCOPED_TRACE(U8(writer));
    TIBCConnection con;
    ConfigureTestConnection(con, db.Path(), writer);
    con.Connect();
    con.ExecSQL(u"delete from T");
    con.ExecSQL(u"insert into T values (1, :A, :B, :C, :D)", {text, text, text, text});
    for (const char16_t* reader : {u"WIN1250", u"UTF8"}) {
      SCOPED_TRACE(U8(reader));
      TIBCConnection rc;
      ConfigureTestConnection(rc, db.Path(), reader);
      rc.Connect();
      TIBCQuery q(&rc);
      q.SetSQL(u"select V_UTF8, V_1250, M_1250, C_1250, octet_length(V_UTF8), octet_length(V_1250) from T");
      q.Open();
      for (int i = 0; i < 4; ++i) EXPECT_EQ(U8(q.Fields(i).AsString()), U8(text)) << i;
      // Stored as the columns' own character sets, not double-encoded.
      EXPECT_EQ(q.Fields(4).AsInteger(), static_cast<int>(StringToUtf8(text).size()));
      EXPECT_EQ(q.Fields(5).AsInteger(), static_cast<int>(text.size()));
    }
  }
}

TEST(SQL, StatementTypesRowsAffectedAndReuse) {
  TTestDatabase db(u"sqltypes");
  db.Exec(u"create table T (ID integer, NAME varchar(20))");
  db.Exec(u"create procedure P (X integer) returns (Y integer) as begin Y = X * 2; end");
  TIBCConnection& con = db.Connection();
  struct {
    const char16_t* Sql;
    TIBCSQLType Type;
  } cases[] = {
      {u"select * from T", stSelect},
      {u"select * from T for update", stSelectForUpdate},
      {u"insert into T values (1, 'a')", stInsert},
      {u"update T set NAME = 'b'", stUpdate},
      {u"delete from T", stDelete},
      {u"create table U (A integer)", stDDL},
      {u"execute procedure P 1", stExecProcedure},
      {u"set generator G to 1", stSetGenerator},
  };
  for (const auto& c : cases) {
    TIBCSQL s(&con);
    s.SetSQL(c.Sql);
    if (c.Type == stSetGenerator) con.ExecSQL(u"create sequence G");
    EXPECT_EQ(s.SQLType(), c.Type) << U8(c.Sql);
  }

  TIBCSQL insert(&con);
  insert.SetSQL(u"insert into T (ID, NAME) values (?, ?)");
  ASSERT_EQ(insert.ParamCount(), 2);
  for (int i = 1; i <= 3; ++i) {
    insert.Params(0).SetAsInteger(i);
    insert.Params(1).SetAsString(Format(u"row %d", {i}));
    insert.Execute();
  }
  TIBCSQL update(&con);
  update.SetSQL(u"update T set NAME = NAME || '!' where ID >= :FROM_ID");
  update.ParamByName(u"from_id").SetAsInteger(2);
  update.Execute();
  EXPECT_EQ(update.RowsAffected(), 2);
  EXPECT_EQ(update.ParamByName(u"FROM_ID").DataType(), ftInteger);
  EXPECT_THROW(update.ParamByName(u"NOPE"), EIBCError);

  TIBCSQL proc(&con);
  proc.SetSQL(u"execute procedure P :X");
  proc.ParamByName(u"X").SetAsInteger(21);
  proc.Execute();
  ASSERT_EQ(proc.FieldCount(), 1);
  EXPECT_EQ(proc.Fields(0).AsInteger(), 42);

  TIBCSQL single(&con);
  single.SetSQL(u"select NAME from T where ID = 3");
  single.Execute();
  EXPECT_EQ(U8(single.Fields(0).AsString()), "row 3!");
  single.SetSQL(u"select NAME from T where ID = 99");
  single.Execute();
  EXPECT_TRUE(single.Fields(0).IsNull());
}

TEST(SQL, FailedPrepareLeavesNothingHalfOpen) {
  TTestDatabase db(u"badsql");
  TIBCSQL s(&db.Connection());
  s.SetSQL(u"select * from NO_SUCH_TABLE");
  auto e = CatchIBC([&] { s.Execute(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode, 335544569);
  EXPECT_NE(e->Message().find(u"Table unknown\r\nNO_SUCH_TABLE"), String::npos) << U8(e->Message());
  EXPECT_FALSE(s.Prepared());
  s.SetSQL(u"select 1 from RDB$DATABASE");
  s.Execute();
  EXPECT_EQ(s.Fields(0).AsInteger(), 1);
}

TEST(Transaction, CommitRollbackAndRetaining) {
  TTestDatabase db(u"transactions");
  db.Exec(u"create table T (A integer)");
  TIBCConnection& con = db.Connection();
  TIBCConnection observer;
  ConfigureTestConnection(observer, db.Path());
  observer.Connect();
  auto visibleCount = [&] { return observer.ExecSQL(u"select count(*) from T").AsInteger(); };

  TIBCTransaction tr(u"Tr");
  tr.SetDefaultConnection(&con);
  TIBCSQL insert(&con);
  insert.SetTransaction(&tr);
  insert.SetSQL(u"insert into T values (1)");

  tr.StartTransaction();
  insert.Execute();  // AutoCommit does not touch an explicit transaction
  EXPECT_TRUE(tr.Active());
  tr.Rollback();
  EXPECT_FALSE(tr.Active());
  EXPECT_EQ(visibleCount(), 0);

  tr.StartTransaction();
  insert.Execute();
  tr.CommitRetaining();
  EXPECT_TRUE(tr.Active());
  EXPECT_EQ(visibleCount(), 1);
  insert.Execute();
  tr.RollbackRetaining();
  EXPECT_TRUE(tr.Active());
  tr.Commit();
  EXPECT_EQ(visibleCount(), 1);

  // Without an explicit start, AutoCommit commits the statement's own transaction.
  insert.Execute();
  EXPECT_FALSE(tr.Active());
  EXPECT_EQ(visibleCount(), 2);

  // Closing the connection ends an active transaction by its default close action.
  tr.StartTransaction();
  insert.Execute();
  EXPECT_EQ(tr.DefaultCloseAction, taRollback);
  con.Disconnect();
  EXPECT_FALSE(tr.Active());
  EXPECT_EQ(visibleCount(), 2);
}

TEST(Transaction, SpansTwoDatabases) {
  TTestDatabase a(u"twophase_a");
  TTestDatabase b(u"twophase_b");
  a.Exec(u"create table T (A integer)");
  b.Exec(u"create table T (A integer)");
  TIBCTransaction tr;
  tr.AddConnection(&a.Connection());
  tr.AddConnection(&b.Connection());
  EXPECT_EQ(tr.ConnectionsCount(), 2);
  tr.StartTransaction();
  for (TIBCConnection* con : {&a.Connection(), &b.Connection()}) {
    TIBCSQL s(con);
    s.SetTransaction(&tr);
    s.SetSQL(u"insert into T values (7)");
    s.Execute();
  }
  tr.Commit();
  EXPECT_EQ(a.Connection().ExecSQL(u"select sum(A) from T").AsInteger(), 7);
  EXPECT_EQ(b.Connection().ExecSQL(u"select sum(A) from T").AsInteger(), 7);
}

TEST(Script, RunsStatementsWithSetTermAndStopsAtTheFailingOne) {
  TTestDatabase db(u"script");
  TIBCConnection& con = db.Connection();
  TIBCTransaction tr(u"ScriptTr");
  tr.SetDefaultConnection(&con);
  TIBCScript script(&con, u"Script");
  script.Transaction = &tr;
  script.SQL =
      u"create table T (A integer, S varchar(20));\n"
      u"SET TERM ^ ;\n"
      u"create procedure FILL as begin insert into T values (1, 'x;y'); end^\n"
      u"SET TERM ; ^\n"
      u"commit;\n"
      u"execute procedure FILL;\n"
      u"insert into T values (2, 'it''s');\n"
      u"commit;\n";
  script.Execute();
  EXPECT_EQ(con.ExecSQL(u"select count(*) from T").AsInteger(), 2);
  EXPECT_EQ(U8(con.ExecSQL(u"select S from T where A = 2").AsString()), "it's");

  script.SQL =
      u"insert into T values (3, 'a');\n"
      u"insert into NO_SUCH values (4);\n"
      u"insert into T values (5, 'never');\n";
  auto e = CatchIBC([&] { script.Execute(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode, 335544569);
  EXPECT_NE(e->Message().find(u"NO_SUCH"), String::npos) << U8(e->Message());
  EXPECT_EQ(script.ErrorStatement().Line, 2);
  EXPECT_TRUE(tr.Active());  // the caller decides
  EXPECT_EQ(con.ExecSQL(u"select count(*) from T where A = 5").AsInteger(), 0);
  tr.Rollback();
  EXPECT_EQ(con.ExecSQL(u"select count(*) from T where A = 3").AsInteger(), 0);
}

TEST(Script, AutoDDLDecidesWhetherDDLIsCommitted) {
  TTestDatabase db(u"autoddl");
  TIBCConnection& con = db.Connection();
  for (bool autoDDL : {false, true}) {
    TIBCTransaction tr;
    tr.SetDefaultConnection(&con);
    TIBCScript script(&con);
    script.Transaction = &tr;
    script.AutoDDL = autoDDL;
    script.SQL = autoDDL ? u"create table WITH_AUTODDL (A integer);" : u"create table WITHOUT_AUTODDL (A integer);";
    script.Execute();
    if (tr.Active()) tr.Rollback();
  }
  std::vector<String> names;
  con.GetTableNames(names);
  EXPECT_EQ(names, std::vector<String>{u"WITH_AUTODDL"});
}

}  // namespace
