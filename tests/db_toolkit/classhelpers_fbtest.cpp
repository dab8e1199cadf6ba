// Connection operations against the test server: the sample employee database for the
// metadata queries, and databases of their own for what the sample lacks.
#include <gtest/gtest.h>

#include <cmath>

#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"
#include "tests/dataaccess/fb_test_support.h"
#include "tests/support/utf8.h"

namespace {

template <typename F>
std::string HelperError(F&& f) {
  try {
    f();
  } catch (const EMIBDACClassHelperError& e) {
    return U8(e.Message());
  }
  return "(no EMIBDACClassHelperError)";
}

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(U8(list[i]));
  return result;
}

class Employee : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Path = new String(EmployeeDatabasePath()); }
  static void TearDownTestSuite() { delete Path; }
  void SetUp() override {
    ConfigureTestConnection(Con, *Path, u"UTF8");
    Con.Connect();
  }
  static String* Path;
  TIBCConnection Con{u"IBCConZARN"};
};
String* Employee::Path = nullptr;

TEST(ClassHelpers, GuardsNameTheConnection) {
  TIBCConnection con(u"IBCConZARN");
  EXPECT_EQ(HelperError([&] { CheckConnected(con); }), "IBCConZARN:\r\nPřipojení k databázi není aktivní");
  EXPECT_EQ(HelperError([&] { IsFirebird20OrLater(con); }), "IBCConZARN:\r\nPřipojení k databázi není aktivní");
  CheckDisconnected(con);

  TTestDatabase db(u"guards");
  db.Connection().Name = u"IBCConRestruct";
  EXPECT_EQ(HelperError([&] { CheckDisconnected(db.Connection()); }),
            "IBCConRestruct:\r\nPřipojení k databázi je aktivní");
  TIBCConnection other(u"Other");
  ConfigureTestConnection(other, db.Path());
  other.Connect();
  TIBCTransaction foreign(u"IBCTrOther");
  foreign.SetDefaultConnection(&other);
  EXPECT_EQ(HelperError([&] { CheckTransaction(db.Connection(), foreign); }),
            "IBCConRestruct:\r\n\"IBCTrOther\" je přiřazen k jiné databázi!");
  EXPECT_EQ(HelperError([&] { ExecStatement(db.Connection(), u"create table X (A integer)", &foreign); }),
            "IBCConRestruct:\r\n\"IBCTrOther\" je přiřazen k jiné databázi!");
}

TEST(ClassHelpers, QualifiedNamesAndInLists) {
  String table, field;
  EXPECT_TRUE(SplitQualifiedName(u" EMPLOYEE . FULL_NAME ", table, field, false));
  EXPECT_EQ(U8(table), "EMPLOYEE");
  EXPECT_EQ(U8(field), "FULL_NAME");
  EXPECT_FALSE(SplitQualifiedName(u"A.B.C", table, field, false));
  EXPECT_FALSE(SplitQualifiedName(u"NODOT", table, field, false));
  EXPECT_EQ(HelperError([&] { SplitQualifiedName(u"A.B.C", table, field, true); }), "Nelze dekódovat atribut \"A.B.C\"");
  EXPECT_EQ(U8(MakeQualifiedName(u" T ", u" F")), "T.F");
  EXPECT_EQ(U8(MakeInList({})), "");
  EXPECT_EQ(U8(MakeInList({u"A", u"O'B"})), "in ('A','O''B')");
  EXPECT_EQ(U8(AddWhereCondition(u"select X from T ", u"A = 1")), "select X from T where A = 1");
  EXPECT_EQ(U8(AddWhereCondition(u"select X from T where A = 1 or B = 2", u"C = 3")),
            "select X from T where (A = 1 or B = 2) and (C = 3)");
  EXPECT_EQ(U8(AddWhereCondition(u"select X from T where N starting with 'A'", u"C = 3")),
            "select X from T where (N starting with 'A') and (C = 3)");
  EXPECT_EQ(U8(AddWhereCondition(u"select X from T where (select 1 from U where V = 1) = 1 order by 1", u"C = 3")),
            "select X from T where ((select 1 from U where V = 1) = 1) and (C = 3) order by 1");
}

TEST_F(Employee, ServerInformation) {
  EXPECT_TRUE(IsFirebirdConnect(Con));
  TFBDBVersion v = GetServerVersion(Con);
  EXPECT_EQ(v.Major(), 3);
  EXPECT_EQ(v.Minor(), 0);
  EXPECT_EQ(ServerMajorVersion(Con), 3);
  EXPECT_GT(ServerBuild(Con), 0);
  EXPECT_TRUE(IsFirebird20OrLater(Con));
  EXPECT_TRUE(IsFirebird25OrLater(Con));
  CheckServerVersion(Con, u"2.1");
  EXPECT_EQ(HelperError([&] { CheckServerVersion(Con, u"9.1"); }),
            "IBCConZARN:\r\nPro tuto operaci je třeba minimální verze serveru 9.1.0.0");
  EXPECT_EQ(U8(GetCharacterSetName(Con)), "NONE");
  EXPECT_LT(std::fabs(GetServerTime(Con) - Now()), 5.0 / 1440);  // same machine: within minutes
}

TEST_F(Employee, QueryPrimitives) {
  EXPECT_EQ(QueryValue(Con, u"select count(*) from COUNTRY", 0).AsInteger(), 16);
  EXPECT_TRUE(QueryValue(Con, u"select COUNTRY from COUNTRY where 1 = 0", 0).IsNull());
  EXPECT_TRUE(QueryValue(Con, u"select COUNTRY from COUNTRY", -1).IsNull());
  EXPECT_EQ(U8(QueryValue(Con, u"select CURRENCY from COUNTRY where COUNTRY = :C", 0, {Variant(u"Japan")}).AsString()),
            "Yen");
  EXPECT_EQ(HelperError([&] { QueryValue(Con, u"select CURRENCY from COUNTRY where COUNTRY = :C", 0); }),
            "IBCConZARN:\r\nNesprávný počet parametrů pro dotaz");
  Variant row = QueryValues(Con, u"select EMP_NO, FIRST_NAME from EMPLOYEE where EMP_NO = ?", {Variant(2)});
  ASSERT_EQ(row.AsArray().size(), 2u);
  EXPECT_EQ(row.AsArray()[0].AsInteger(), 2);
  EXPECT_EQ(U8(row.AsArray()[1].AsString()), "Robert");
  EXPECT_TRUE(QueryValues(Con, u"select EMP_NO from EMPLOYEE where EMP_NO = ?", {Variant(-1)}).IsNull());
  TStringList list;
  list.Add(u"stale");
  EXPECT_EQ(QueryStrings(Con, list, u"select COUNTRY from COUNTRY where CURRENCY = :CUR order by 1", nullptr,
                         {Variant(u"Euro")}),
            6);
  EXPECT_EQ(Lines(list),
            (std::vector<std::string>{"Austria", "Belgium", "France", "Germany", "Italy", "Netherlands"}));
}

TEST_F(Employee, ExistenceChecks) {
  struct {
    const char* Case;
    bool (*Check)(TIBCConnection&, const String&, TIBCTransaction*);
    const char16_t* Name;
    bool Expected;
  } cases[] = {
      {"table", RelationExists, u"EMPLOYEE", true},
      {"view is a relation", RelationExists, u"PHONE_LIST", true},
      {"view", ViewExists, u"PHONE_LIST", true},
      {"table is no view", ViewExists, u"EMPLOYEE", false},
      {"stored case only", RelationExists, u"employee", false},
      {"apostrophe", RelationExists, u"O'NEIL", false},
      {"procedure", ProcedureExists, u"ORG_CHART", true},
      {"index", IndexExists, u"NAMEX", true},
      {"no index", IndexExists, u"NO_SUCH_INDEX", false},
      {"role", RoleExists, u"RDB$ADMIN", true},
      {"foreign key", ForeignKeyConstraintExists, u"INTEG_28", true},
      {"primary key is no foreign key", ForeignKeyConstraintExists, u"INTEG_27", false},
      {"generator", GeneratorExists, u"EMP_NO_GEN", true},
      {"no function", FunctionExists, u"NO_SUCH_FUNCTION", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Check(Con, c.Name, nullptr), c.Expected) << c.Case;
  EXPECT_TRUE(FieldExists(Con, u"EMPLOYEE", u"FULL_NAME"));
  EXPECT_FALSE(FieldExists(Con, u"EMPLOYEE", u"NO_SUCH"));
  EXPECT_TRUE(TableExists(Con, u"employee"));
  EXPECT_TRUE(TableExists(Con, u"rdb$relations"));
  EXPECT_FALSE(TableExists(Con, u"NO_SUCH"));
  EXPECT_TRUE(ProcedureParameterExists(Con, u"ADD_EMP_PROJ", u"EMP_NO"));
  EXPECT_TRUE(ObjectExists(Con, fbotTrigger, u"SET_EMP_NO"));
  EXPECT_EQ(HelperError([&] { ObjectExists(Con, fbotColumn, u"A.B.C"); }), "Nelze dekódovat atribut \"A.B.C\"");
  EXPECT_EQ(HelperError([&] { ObjectExists(Con, fbotUser, u"SYSDBA"); }),
            "IBCConZARN:\r\nNeznámý typ databázového objektu 8");
  EXPECT_EQ(HelperError([&] { CheckObjectExists(Con, fbotTable, u"NOPE"); }),
            "IBCConZARN:\r\nDatabázový objekt \"NOPE\" neexistuje");
}

TEST_F(Employee, NameLists) {
  TStringList list;
  EXPECT_EQ(GetRelationNames(Con, list, false, false, false), 0);
  EXPECT_EQ(GetRelationNames(Con, list, true, true, false), 11);
  EXPECT_NE(list.IndexOf(u"PHONE_LIST"), -1);
  EXPECT_EQ(list.IndexOf(u"RDB$RELATIONS"), -1);
  EXPECT_EQ(GetRelationNames(Con, list, true, true, false, {u"COUNTRY", u"JOB"}), 9);
  EXPECT_EQ(list.IndexOf(u"COUNTRY"), -1);
  EXPECT_EQ(GetRelationNames(Con, list, false, true, false), 1);
  EXPECT_EQ(Lines(list), std::vector<std::string>{"PHONE_LIST"});
  EXPECT_GT(GetRelationNames(Con, list, true, false, true), 11);

  EXPECT_EQ(GetProcedureNames(Con, list), 10);
  EXPECT_EQ(GetProcedureNames(Con, list, {u"ORG_CHART"}), 9);
  EXPECT_EQ(list.IndexOf(u"ORG_CHART"), -1);

  EXPECT_EQ(GetTriggerNames(Con, list, false, false), 4);
  EXPECT_EQ(GetTriggerNames(Con, list, false, false, {u"SET_EMP_NO"}), 3);
  EXPECT_GT(GetTriggerNames(Con, list, false, true), 4);

  EXPECT_EQ(GetGeneratorNames(Con, list, false), 2);
  EXPECT_GT(GetGeneratorNames(Con, list, true), 2);

  EXPECT_EQ(GetIndexNames(Con, list, true, true, false, u" EMPLOYEE "), 1);
  EXPECT_EQ(Lines(list), std::vector<std::string>{"NAMEX"});
  EXPECT_EQ(GetIndexNames(Con, list, true, true, true, u"EMPLOYEE"), 4);
  EXPECT_EQ(GetIndexNames(Con, list, false, true, true, u"EMPLOYEE"), 0);
  EXPECT_EQ(HelperError([&] { GetIndexNames(Con, list, true, true, false, u"NOPE"); }),
            "IBCConZARN:\r\nDatabázový objekt \"NOPE\" neexistuje");
}

TEST_F(Employee, KeysAndColumns) {
  EXPECT_EQ(U8(GetTablePrimaryKeyIndex(Con, u"EMPLOYEE")), "RDB$PRIMARY7");
  EXPECT_EQ(U8(GetTablePrimaryKeyFields(Con, u"EMPLOYEE")), "EMP_NO");
  EXPECT_EQ(U8(GetTablePrimaryKeyFields(Con, u"EMPLOYEE_PROJECT")), "EMP_NO;PROJ_ID");
  EXPECT_EQ(U8(GetIndexFields(Con, u"NAMEX")), "LAST_NAME;FIRST_NAME");
  EXPECT_EQ(HelperError([&] { GetTablePrimaryKeyIndex(Con, u"NOPE"); }),
            "IBCConZARN:\r\nDatabázový objekt \"NOPE\" neexistuje");

  String description, source;
  int position = 0;
  EXPECT_TRUE(GetFieldInfo(Con, u"EMPLOYEE", u"FULL_NAME", description, source, position));
  EXPECT_EQ(U8(source), "(last_name || ', ' || first_name)");
  EXPECT_EQ(position, 11);
  EXPECT_FALSE(GetFieldInfo(Con, u"EMPLOYEE", u"EMP_NO", description, source, position));
  EXPECT_EQ(position, 1);
}

TEST(ClassHelpers, OwnDatabaseOperations) {
  TTestDatabase db(u"classhelpers");
  TIBCConnection& con = db.Connection();
  con.Name = u"IBCConZARN";
  db.Exec(u"create table NOKEY (A integer, B varchar(10))");
  db.Exec(u"comment on column NOKEY.B is 'Popis sloupce'");
  db.Exec(u"create procedure P (B integer, A integer = 5) as begin end");
  db.Exec(u"create sequence G");
  db.Exec(u"create role R");

  EXPECT_EQ(U8(GetCharacterSetName(con)), "UTF8");
  EXPECT_EQ(U8(GetTablePrimaryKeyFields(con, u"NOKEY")), "");
  String description, source;
  int position = 0;
  EXPECT_FALSE(GetFieldInfo(con, u"NOKEY", u"B", description, source, position));
  EXPECT_EQ(U8(description), "Popis sloupce");
  EXPECT_EQ(position, 2);

  String def;
  EXPECT_TRUE(GetProcedureParameterDefault(con, u"P", u"A", def));
  EXPECT_NE(def.find(u"5"), String::npos) << U8(def);
  EXPECT_FALSE(ProcedureParameterHasDefault(con, u"P", u"B"));
  EXPECT_EQ(HelperError([&] { ProcedureParameterHasDefault(con, u"P", u"X"); }),
            "IBCConZARN:\r\nParametr procedury \"P\".\"X\" neexistuje");

  EXPECT_EQ(GenID(con, u"G", 5), 5);
  EXPECT_EQ(GenID(con, u"G", 0), 5);
  EXPECT_TRUE(RoleExists(con, u"R"));

  // ExecStatement commits nothing: the caller's transaction decides.
  TIBCTransaction tr(u"IBCTrZARN");
  tr.SetDefaultConnection(&con);
  ExecStatement(con, u"insert into NOKEY values (1, 'x')", &tr);
  EXPECT_EQ(QueryValue(con, u"select count(*) from NOKEY", 0, &tr).AsInteger(), 1);
  EXPECT_EQ(QueryValue(con, u"select count(*) from NOKEY", 0).AsInteger(), 0);  // its own transaction
  tr.Rollback();
  EXPECT_EQ(QueryValue(con, u"select count(*) from NOKEY", 0).AsInteger(), 0);
}

}  // namespace
