// Statements that change a database (structure, descriptions, triggers, privileges) against
// throw-away databases on the test server, and users of the server's security database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "tests/dataaccess/fb_test_support.h"

namespace {

std::string U8(const String& s) { return StringToUtf8(s); }

template <typename F>
std::string ErrorText(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "(no error)";
}

TEST(Identifiers, NamesAreDelimitedWithoutChangingWhatTheyMean) {
  struct {
    const char16_t* Name;
    const char16_t* Sql;
  } cases[] = {
      {u"gen_x", u"\"GEN_X\""},              // bare names fold to upper case, as the server reads them
      {u" T$1 ", u"\"T$1\""},
      {u"\"Mixed\"", u"\"Mixed\""},           // already delimited
      {u"A B", u"\"A B\""},                   // not a bare name: taken exactly
      {u"X\"; drop table T; --", u"\"X\"\"; drop table T; --\""},
      {u"Číslo", u"\"Číslo\""},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(SqlIdentifier(c.Name)), U8(c.Sql)) << U8(c.Name);
  EXPECT_EQ(U8(QuoteIdentifier(u"a\"b")), "\"a\"\"b\"");
  EXPECT_EQ(U8(ObjectTypeKeyword(fbotProcedure)), "PROCEDURE");
  EXPECT_EQ(ErrorText([] { ObjectTypeKeyword(fbotIndex); }), "Neznámý typ databázového objektu 10");
}

// A throw-away database and a transaction the operations run in; the test commits.
class Ddl : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.Connection().Name = u"IBCConZARN";
    Tr.SetDefaultConnection(&Con());
  }
  TIBCConnection& Con() { return Db.Connection(); }
  Variant Value(const String& sql) {
    if (Tr.Active()) Tr.Commit();
    return QueryValue(Con(), sql, 0);
  }
  String Text(const String& sql) { return Trim(VarToStr(Value(sql))); }
  TTestDatabase Db{u"ddl"};
  TIBCTransaction Tr{u"IBCTrZARN"};
};

TEST_F(Ddl, DomainsColumnsAndDescriptions) {
  Db.Exec(u"create table T (A integer, B integer)");
  CreateDomain(Con(), u"D_TEXT", u"varchar(20)", u"Krátký 'text'", &Tr);
  CreateDomain(Con(), u"D_PLAIN", u"integer", u"  ", &Tr);
  AddField(Con(), u"T", u"C", u"D_TEXT", u"Popis sloupce", 1, &Tr);
  EXPECT_EQ(U8(Text(u"select RDB$DESCRIPTION from RDB$FIELDS where RDB$FIELD_NAME = 'D_TEXT'")), "Krátký 'text'");
  EXPECT_TRUE(Value(u"select RDB$DESCRIPTION from RDB$FIELDS where RDB$FIELD_NAME = 'D_PLAIN'").IsNull());
  String description, source;
  int position = 0;
  EXPECT_FALSE(GetFieldInfo(Con(), u"T", u"C", description, source, position));
  EXPECT_EQ(position, 1);
  EXPECT_EQ(U8(description), "Popis sloupce");

  // Descriptions of other objects; an empty one clears.
  SetObjectDescription(Con(), u"T", u"Tabulka", fbotTable, &Tr);
  SetObjectDescription(Con(), u" T.C ", u"", fbotColumn, &Tr);
  EXPECT_EQ(U8(Text(u"select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME = 'T'")), "Tabulka");
  EXPECT_TRUE(Value(u"select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'C'").IsNull());
  EXPECT_EQ(ErrorText([&] { SetObjectDescription(Con(), u"T", u"x", fbotUser, &Tr); }),
            "IBCConZARN:\r\nNeznámý typ databázového objektu 8");
  EXPECT_EQ(ErrorText([&] { SetObjectDescription(Con(), u"A.B.C", u"x", fbotColumn, &Tr); }),
            "Nelze dekódovat atribut \"A.B.C\"");

  DropField(Con(), u"T", u"C", &Tr);
  DropDomain(Con(), u"D_TEXT", &Tr);
  Tr.Commit();
  EXPECT_FALSE(FieldExists(Con(), u"T", u"C"));
  EXPECT_EQ(Value(u"select count(*) from RDB$FIELDS where RDB$FIELD_NAME = 'D_TEXT'").AsInteger(), 0);
}

TEST_F(Ddl, ComputedColumns) {
  Db.Exec(u"create table T (A integer, B integer, S computed by (A + B))");
  Db.Exec(u"comment on column T.S is 'Součet'");
  AlterComputedField(Con(), u"T", u"S", u"computed by (A * B)", &Tr);
  Tr.Commit();
  Db.Exec(u"insert into T (A, B) values (3, 4)");
  EXPECT_EQ(Value(u"select S from T").AsInteger(), 12);
  String description, source;
  int position = 0;
  EXPECT_TRUE(GetFieldInfo(Con(), u"T", u"S", description, source, position));
  EXPECT_EQ(U8(description), "Součet");
  EXPECT_EQ(position, 3);

  EXPECT_EQ(ErrorText([&] { AlterComputedField(Con(), u"T", u"A", u"computed by (1)", &Tr); }),
            "IBCConZARN:\r\nAtribut \"T\".\"A\" není typu computed");
  EXPECT_EQ(ErrorText([&] { AlterComputedField(Con(), u"T", u"X", u"computed by (1)", &Tr); }),
            "IBCConZARN:\r\nDatabázový objekt \"T.X\" neexistuje");
}

TEST_F(Ddl, GeneratorsIndicesAndRoles) {
  Db.Exec(u"create table T (A integer, B integer)");
  CreateGenerator(Con(), u"gen_big", 9000000000LL, u"Velký", &Tr);
  CreateIndex(Con(), u"ix_t_ab", u"T", u"A, b", u"Index", true, true, &Tr);
  CreateIndex(Con(), u"IX_T_B", u"T", u"B", String(), false, false, &Tr);
  CreateRole(Con(), u"R_APP", u"Role", &Tr);
  Tr.Commit();

  // Bare names fold to upper case, as the server folds them.
  EXPECT_EQ(GenID(Con(), u"GEN_BIG", 0), 9000000000LL);
  EXPECT_EQ(U8(Text(u"select RDB$DESCRIPTION from RDB$GENERATORS where RDB$GENERATOR_NAME = 'GEN_BIG'")), "Velký");
  SetGenerator(Con(), u"GEN_BIG", -5, &Tr);
  Tr.Commit();
  EXPECT_EQ(GenID(Con(), u"GEN_BIG", 0), -5);

  EXPECT_EQ(U8(GetIndexFields(Con(), u"IX_T_AB")), "A;B");
  EXPECT_EQ(Value(u"select RDB$UNIQUE_FLAG from RDB$INDICES where RDB$INDEX_NAME = 'IX_T_AB'").AsInteger(), 1);
  EXPECT_EQ(Value(u"select RDB$INDEX_TYPE from RDB$INDICES where RDB$INDEX_NAME = 'IX_T_AB'").AsInteger(), 1);
  EXPECT_EQ(U8(Text(u"select RDB$DESCRIPTION from RDB$INDICES where RDB$INDEX_NAME = 'IX_T_AB'")), "Index");
  EXPECT_EQ(Value(u"select coalesce(RDB$UNIQUE_FLAG, 0) from RDB$INDICES where RDB$INDEX_NAME = 'IX_T_B'").AsInteger(), 0);
  EXPECT_TRUE(RoleExists(Con(), u"R_APP"));
  EXPECT_EQ(U8(Text(u"select RDB$DESCRIPTION from RDB$ROLES where RDB$ROLE_NAME = 'R_APP'")), "Role");

  // A name cannot change the statement: it is one identifier or the statement fails.
  CreateGenerator(Con(), u"G\"; drop table T; --", 1, String(), &Tr);
  Tr.Commit();
  EXPECT_TRUE(RelationExists(Con(), u"T"));
  EXPECT_TRUE(GeneratorExists(Con(), u"G\"; drop table T; --"));
}

// Collects what a trigger operation reports, as a progress receiver would.
struct TFakeProgress {
  enum TKind { kMsg, kOther };
  std::vector<std::string> Lines;
  bool ShowProgress(TKind kind, const Variant& data, const String& message) {
    EXPECT_EQ(kind, kMsg);
    EXPECT_TRUE(data.IsNull());
    Lines.push_back(U8(message));
    return true;
  }
};

TEST_F(Ddl, TriggerActivation) {
  TFakeProgress progress;
  EXPECT_EQ(DeactivateTriggers(Con(), true, {}, ProgressReport(&progress), &Tr), 0);
  EXPECT_TRUE(progress.Lines.empty());

  Db.Exec(u"create table T (A integer)");
  Db.Exec(u"create trigger TRG_A for T before insert as begin new.A = 1; end");
  Db.Exec(u"create trigger \"trg_Mixed\" for T before insert as begin end");
  Db.Exec(u"create trigger TRG_IGNORED for T before insert as begin end");
  Db.Exec(u"create trigger TRG_DB on connect as begin end");
  auto inactive = [&] {
    return Text(u"select list(trim(RDB$TRIGGER_NAME), ',') from (select RDB$TRIGGER_NAME from RDB$TRIGGERS "
                u"where RDB$TRIGGER_INACTIVE = 1 and coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1)");
  };

  EXPECT_EQ(DeactivateTriggers(Con(), false, {u"TRG_IGNORED"}, ProgressReport(&progress), &Tr), 2);
  EXPECT_EQ(U8(inactive()), "TRG_A,trg_Mixed");
  std::sort(progress.Lines.begin(), progress.Lines.end());
  EXPECT_EQ(progress.Lines, (std::vector<std::string>{"Deaktivuji trigger \"TRG_A\"", "Deaktivuji trigger \"trg_Mixed\""}));

  EXPECT_EQ(DeactivateTriggers(Con(), true, {}, nullptr, &Tr), 4);
  EXPECT_EQ(U8(inactive()), "TRG_A,TRG_DB,TRG_IGNORED,trg_Mixed");
  progress.Lines.clear();
  EXPECT_EQ(ActivateTriggers(Con(), true, {}, ProgressReport(&progress), &Tr), 4);
  EXPECT_EQ(U8(inactive()), "");
  EXPECT_EQ(progress.Lines.size(), 4u);
  EXPECT_NE(std::find(progress.Lines.begin(), progress.Lines.end(), "Aktivuji trigger \"TRG_DB\""),
            progress.Lines.end());

  SetTriggerActive(Con(), u"trg_a", false, nullptr, &Tr);
  EXPECT_EQ(U8(inactive()), "TRG_A");
}

TEST_F(Ddl, Privileges) {
  Db.Exec(u"create table T (A integer, B integer)");
  Db.Exec(u"create view V as select A from T");
  Db.Exec(u"create procedure P as begin end");
  Db.Exec(u"create role R");
  const String user = u"SCRT_PRIV_USER";
  using P = TFBDBPrivileges;
  auto text = [](P p) { return U8(p.ToString()); };

  EXPECT_TRUE(GetPrivileges(Con(), user, u"T", fbotUser, fbotTable, &Tr).IsEmpty());
  EXPECT_EQ(text(GrantPrivileges(Con(), u"scrt_priv_user", u"T", fbotUser, fbotTable, P{fbpSelect, fbpUpdate}, &Tr)),
            "SELECT,UPDATE");
  EXPECT_EQ(GetPrivileges(Con(), user, u"T", fbotUser, fbotTable, &Tr).ToInteger(), 2 + 8);
  // Columns and views are granted on their relation; each reads back for itself.
  EXPECT_EQ(text(GrantPrivileges(Con(), user, u"T.B", fbotUser, fbotColumn, P{fbpUpdate}, &Tr)), "UPDATE");
  EXPECT_EQ(text(GrantPrivileges(Con(), user, u"V", fbotUser, fbotView, P{fbpSelect}, &Tr)), "SELECT");
  EXPECT_EQ(text(GrantPrivileges(Con(), user, u"P", fbotUser, fbotProcedure, P{fbpExecute}, &Tr)), "EXECUTE");
  EXPECT_EQ(text(GrantPrivileges(Con(), u"P", u"T", fbotProcedure, fbotTable, P{fbpSelect}, &Tr)), "SELECT");
  // The empty set grants nothing and answers what is there.
  EXPECT_EQ(text(GrantPrivileges(Con(), user, u"T", fbotUser, fbotTable, P{}, &Tr)), "SELECT,UPDATE");

  SetPrivileges(Con(), user, u"T", fbotUser, fbotTable, P{fbpInsert}, &Tr);
  EXPECT_EQ(text(GetPrivileges(Con(), user, u"T", fbotUser, fbotTable, &Tr)), "INSERT");
  RevokeAllPrivileges(Con(), user, u"P", fbotUser, fbotProcedure, &Tr);
  RevokeAllPrivileges(Con(), user, u"V", fbotUser, fbotView, &Tr);
  EXPECT_TRUE(GetPrivileges(Con(), user, u"P", fbotUser, fbotProcedure, &Tr).IsEmpty());
  EXPECT_TRUE(GetPrivileges(Con(), user, u"V", fbotUser, fbotView, &Tr).IsEmpty());

  GrantRole(Con(), user, u"R", &Tr);
  EXPECT_EQ(text(GetPrivileges(Con(), user, u"R", fbotUser, fbotRole, &Tr)), "GRANT");
  RevokeRole(Con(), u"scrt_priv_user", u"r", &Tr);
  EXPECT_TRUE(GetPrivileges(Con(), user, u"R", fbotUser, fbotRole, &Tr).IsEmpty());

  EXPECT_EQ(ErrorText([&] { RevokeAllPrivileges(Con(), user, u"IX", fbotUser, fbotIndex, &Tr); }),
            "Neznámý typ databázového objektu 10");
  EXPECT_EQ(ErrorText([&] { SetPrivileges(Con(), user, u"T", fbotIndex, fbotTable, P{fbpSelect}, &Tr); }),
            "Neznámý typ databázového objektu 10");
  EXPECT_EQ(text(GetPrivileges(Con(), user, u"T", fbotUser, fbotTable, &Tr)), "INSERT");
  EXPECT_EQ(ErrorText([&] { GrantPrivileges(Con(), user, u"NOPE", fbotUser, fbotTable, P{}, &Tr); }),
            "IBCConZARN:\r\nDatabázový objekt \"NOPE\" neexistuje");
}

// ---------------------------------------------------------------- server users

// A user name of its own (the security database is shared), deleted afterwards.
class ServerUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    Name = Users.NewName(u"scrt_u");
    Db.Connection().Name = u"IBCConZARN";
  }
  TTestServerUsers Users;
  String Name;
  TTestDatabase Db{u"users"};
};

TEST_F(ServerUsers, AddModifyAndLogInWithTheGivenPassword) {
  TIBCConnection& con = Db.Connection();
  TMDBServerUser user;
  user.UserName = Name;  // lower case: the server stores it in upper case
  user.FirstName = u"Jan";
  user.LastName = u"Novák";
  EXPECT_FALSE(ServerUserExists(con, user, String(), String()));
  AddServerUser(con, user, u"Prvni'heslo", String(), String());
  EXPECT_TRUE(ServerUserExists(con, user, String(), String()));

  // Connected to a 2.5 or later server: the administrator role follows DBAdmin.
  const String stored = UpperCase(Name);
  auto isAdmin = [&] {
    TIBCTransaction tr(u"Check");
    tr.SetDefaultConnection(&con);
    return QueryValue(con, u"select count(*) from RDB$USER_PRIVILEGES where RDB$RELATION_NAME = 'RDB$ADMIN' and "
                           u"RDB$USER = :U", 0, {Variant(stored)}, &tr).AsInteger() == 1;
  };
  EXPECT_FALSE(isAdmin());
  user.DBAdmin = true;
  user.MiddleName = u"Maria";
  // Letters beyond ASCII in the password: the login below must still take it.
  ModifyServerUser(con, user, u"Druhé-heslo-čř", u"SYSDBA", TestSysdbaPassword());
  con.ActiveDefaultTransaction().Commit();
  EXPECT_TRUE(isAdmin());
  user.DBAdmin = false;
  ModifyServerUser(con, user, String(), String(), String());  // no password: it stays
  con.ActiveDefaultTransaction().Commit();
  EXPECT_FALSE(isAdmin());

  TIBCConnection login(u"Login");
  ConfigureTestConnection(login, Db.Path());
  login.Username = Name;
  login.Password = u"Druhé-heslo-čř";
  login.Connect();
  EXPECT_EQ(U8(login.AttachedUsers().back()), U8(stored));

  // Adding it again is the server's error, not a silent success.
  EXPECT_NE(ErrorText([&] { AddServerUser(con, user, u"x", String(), String()); }), "(no error)");
}

TEST_F(ServerUsers, WrongAdministratorPasswordIsRefused) {
  TMDBServerUser user;
  user.UserName = Name;
  try {
    AddServerUser(Db.Connection(), user, u"pw", u"SYSDBA", u"wrong-password");
    FAIL() << "no error";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorCode, 335544472);
    EXPECT_EQ(U8(e.Message()).find("wrong-password"), std::string::npos);
  }
  EXPECT_FALSE(ServerUserExists(Db.Connection(), user, String(), String()));
}

}  // namespace
