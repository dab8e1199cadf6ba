// Whole-database moves against the test server: the sample employee database into a fresh
// copy of its schema, foreign-key order, ignore lists, generators, roles, and failures
// that leave the destination as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/db_toolkit/move_test_support.h"
#include "tests/support/test_support.h"

namespace {

// The sample database built anew, data and all, from Firebird's employee.sql.
class TEmployeeCopy {
 public:
  TEmployeeCopy() : FPath(NewTestDatabasePath(u"employee_copy")) {
    const std::string script = SourcePath("tests/fixtures/dataaccess/make-employee-db.sh");
    const std::string command = "'" + script + "' '" + U8(FPath) + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  ~TEmployeeCopy() {
    try {
      TIBCConnection con(u"Dropper");
      ConfigureTestConnection(con, FPath);
      con.Connect();
      con.DropDatabase();
    } catch (...) {
    }
  }
  const String& Path() const { return FPath; }

 private:
  String FPath;
};

// The columns of a table that are not arrays, and its primary key (for the order).
std::pair<String, String> ColumnsAndKey(TIBCConnection& con, const String& table) {
  TStringList columns;
  QueryStrings(con, columns,
               Format(u"select trim(RF.RDB$FIELD_NAME) from RDB$RELATION_FIELDS RF join RDB$FIELDS F on "
                      u"F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where RF.RDB$RELATION_NAME = '%s' and "
                      u"F.RDB$DIMENSIONS is null order by RF.RDB$FIELD_POSITION",
                      {table}));
  String list;
  for (int i = 0; i < columns.Count(); ++i) list += (i ? u", " : u"") + QuoteIdentifier(columns[i]);
  String key = StringReplace(GetTablePrimaryKeyFields(con, table), u";", u", ");
  return {list, key.empty() ? list : key};
}

std::vector<std::string> Logged(std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

TEST(MoveDatabase, EmployeeIntoAFreshCopyOfItsSchema) {
  const String sourcePath = EmployeeDatabasePath();
  TEmployeeCopy copy;
  TIBCConnection source(u"IBCConRestruct"), dest(u"IBCConZARN");
  ConfigureTestConnection(source, sourcePath);
  ConfigureTestConnection(dest, copy.Path());
  source.Connect();
  dest.Connect();
  // The sample's data breaks one of its own checks (a shipped order of a customer put on
  // hold afterwards): no order of inserts passes it, so the copy goes without it.
  const String check = Trim(VarToStr(dest.ExecSQL(
      u"select RC.RDB$CONSTRAINT_NAME from RDB$RELATION_CONSTRAINTS RC join RDB$CHECK_CONSTRAINTS CC on "
      u"CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME join RDB$TRIGGERS T on T.RDB$TRIGGER_NAME = "
      u"CC.RDB$TRIGGER_NAME where RC.RDB$RELATION_NAME = 'SALES' and T.RDB$TRIGGER_SOURCE containing 'on_hold' "
      u"rows 1")));
  ASSERT_FALSE(check.empty());
  dest.ExecSQL(u"alter table SALES drop constraint " + QuoteIdentifier(check));
  // Rows the move must replace.
  dest.ExecSQL(u"update COUNTRY set CURRENCY = 'Koruna'");
  dest.ExecSQL(u"delete from SALES");

  TMIBDACBatchMove move(u"MIBDACBatchMove1");
  move.SetSourceConnection(&source);
  move.SetDestConnection(&dest);
  move.SetOptions({mdoUseUpdateOrInsert, mdoIgnoreMissingDestParamsWithDefaultValue});
  TMIBDACMoveDatabaseOptions& options = move.MoveDatabaseOptions();
  options.EmptyDestTables = true;
  options.CreateMissingGenerators = false;
  // Array columns are not moved.
  options.IgnoreFields().Add(u"JOB.LANGUAGE_REQ");
  options.IgnoreFields().Add(u"PROJ_DEPT_BUDGET.QUART_HEAD_CNT");
  std::vector<std::string> log;
  move.OnDBMoveMessage = [&](TMIBDACBatchMove&, const String& text) { log.push_back(U8(text)); };
  const int64_t moved = move.MoveDatabase();

  TStringList tables;
  GetRelationNames(source, tables, true, false, false);
  ASSERT_EQ(tables.Count(), 10);
  int64_t rows = 0;
  for (int i = 0; i < tables.Count(); ++i) {
    SCOPED_TRACE(U8(tables[i]));
    const auto [columns, key] = ColumnsAndKey(source, tables[i]);
    const String select = Format(u"select %s from %s order by %s", {columns, QuoteIdentifier(tables[i]), key});
    const std::vector<std::string> expected = Rows(sourcePath, select);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(FirstDifference(Rows(copy.Path(), select), expected), "");
    rows += static_cast<int64_t>(expected.size());
  }
  EXPECT_EQ(moved, rows);
  // The department and employee tables refer to each other: the managers come afterwards.
  EXPECT_EQ(Logged(log, "Doplňuji odkazy tabulky "), (std::vector<std::string>{"'DEPARTMENT'"}));
  std::vector<std::string> generators;
  for (const char16_t* name : {u"EMP_NO_GEN", u"CUST_NO_GEN"}) {
    const int64_t value = GenID(source, name, 0);
    EXPECT_EQ(GenID(dest, name, 0), value);
    generators.push_back("'" + U8(name) + "' na " + std::to_string(value));
  }
  EXPECT_EQ(Logged(log, "Převádím hodnotu generátoru "), generators);
  EXPECT_EQ(log.back(), "DestTransaction.Commit()");
  EXPECT_EQ(U8(VarToStr(dest.ExecSQL(u"select count(*) from RDB$TRIGGERS where RDB$TRIGGER_INACTIVE = 1"))), "0");
}

TEST(MoveDatabase, TableOrderFollowsForeignKeys) {
  TTestDatabase db(u"move_order");
  for (const char16_t* sql : {u"create table D (ID integer not null primary key)",
                              u"create table C (ID integer not null primary key)",
                              u"create table B (ID integer not null primary key, C_ID integer references C)",
                              u"create table A (ID integer not null primary key, B_ID integer references B)"})
    db.Exec(sql);
  TStringList ignore, order;
  TMIBDACMoveDatabaseOptions::CreateTableOrderList(db.Connection(), ignore, order);
  // The referenced tables first (C before B), then the rest in the server's order.
  EXPECT_EQ(U8(order.CommaText()), "C,B,D,A");
  ignore.Add(u"b");
  TMIBDACMoveDatabaseOptions::CreateTableOrderList(db.Connection(), ignore, order);
  EXPECT_EQ(U8(order.CommaText()), "C,D,A");

  TTestDatabase plain(u"move_order_plain");
  for (const char16_t* sql : {u"create table Z (ID integer)", u"create table Y (ID integer)"}) plain.Exec(sql);
  TMIBDACMoveDatabaseOptions options;
  options.IgnoreTables().Add(u"Q");
  options.CreateTableOrderList(plain.Connection());
  EXPECT_EQ(U8(options.TableList().CommaText()), "Z,Y");

  options.IgnoreFields().Add(u"A.NOTE");
  options.IgnoreFields().Add(u"NODOT");
  options.IgnoreFields().Add(u"a.OTHER");
  options.IgnoreFields().Add(u"A . X");
  EXPECT_EQ(options.GetIgnoreFieldsForTable(u"A"), (TMDBStringArray{u"NOTE", u"X"}));
  TMIBDACMoveDatabaseOptions copied;
  copied = options;
  EXPECT_EQ(copied.IgnoreFields().Count(), 4);
  EXPECT_EQ(copied.TableList().Count(), 0);
}

TEST(MoveDatabase, IntoItselfIsRefused) {
  TTestDatabase db(u"move_itself");
  db.Exec(u"create table T (ID integer not null primary key)");
  db.Exec(u"insert into T values (1)");
  TIBCConnection other(u"IBCConZARN");
  ConfigureTestConnection(other, db.Path());
  other.Database = u"127.0.0.1:" + db.Path();
  other.Connect();
  TMIBDACBatchMove move(u"MIBDACBatchMove1");
  move.SetSourceConnection(&db.Connection());
  move.SetDestConnection(&other);
  move.MoveDatabaseOptions().EmptyDestTables = true;
  EXPECT_EQ(RaisedMessage([&] { move.MoveDatabase(); }),
            "MIBDACBatchMove1:\r\nZdrojová databáze " + U8(db.Connection().Database) + " a cílová databáze " +
                U8(other.Database) + " jsou jedna a tatáž databáze");
  EXPECT_EQ(Count(db.Path(), u"T"), 1);
}

// A source with data and a destination of the new release: C <- B <- A, a table without
// primary key, a table the move leaves alone, generators and a role.
class MoveScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ExecBoth(Source, Dest,
             {u"create table C (ID integer not null primary key, NAME varchar(20))",
              u"create table B (ID integer not null primary key, C_ID integer not null references C)",
              u"create table A (ID integer not null primary key, B_ID integer not null references B, "
              u"NOTE varchar(10) default 'x')",
              u"create table NOPK (TXT varchar(10))", u"create table LEFT_ALONE (ID integer)",
              u"create role R_READER", u"create generator G_BIG"});
    for (const char16_t* sql :
         {u"insert into C values (1, 'Česko')", u"insert into C values (2, 'Slovensko')",
          u"insert into B values (10, 1)", u"insert into B values (20, 2)", u"insert into A values (100, 10, 'a')",
          u"insert into A values (200, 20, 'b')", u"insert into NOPK values ('same')",
          u"insert into NOPK values ('same')", u"insert into LEFT_ALONE values (1)", u"set generator G_BIG to 5000000000",
          u"create generator G_IGNORED", u"set generator G_IGNORED to 7", u"create generator G_NEW",
          u"set generator G_NEW to 12", u"create generator \"Gen mixed\"", u"set generator \"Gen mixed\" to 3",
          u"grant R_READER to ANNA"})
      Source.Exec(sql);
    for (const char16_t* sql :
         {u"insert into C values (9, 'stale')", u"insert into LEFT_ALONE values (2)", u"insert into LEFT_ALONE values (3)",
          u"create trigger TR_A for A before insert as begin new.NOTE = 'trigger'; end",
          u"create trigger TR_OFF for C inactive before insert as begin new.NAME = 'off'; end"})
      Dest.Exec(sql);
    Source.Connection().Name = u"IBCConRestruct";
    Dest.Connection().Name = u"IBCConZARN";
    Move.SetSourceConnection(&Source.Connection());
    Move.SetDestConnection(&Dest.Connection());
    Move.SetOptions({mdoUseUpdateOrInsert, mdoIgnoreMissingDestParamsWithDefaultValue});
    TMIBDACMoveDatabaseOptions& options = Move.MoveDatabaseOptions();
    options.EmptyDestTables = true;
    options.IgnoreTables().Add(u"LEFT_ALONE");
    options.IgnoreFields().Add(u"A.NOTE");
    options.IgnoreFields().Add(u"BOGUS");  // no point: passed over
    options.IgnoreGenerators().Add(u"G_IGNORED");
    Move.OnDBMoveMessage = [&](TMIBDACBatchMove&, const String& text) { Log.push_back(U8(text)); };
  }
  std::vector<std::string> TriggerStates() {
    return Rows(Dest.Path(), u"select trim(RDB$TRIGGER_NAME) || '=' || RDB$TRIGGER_INACTIVE from RDB$TRIGGERS "
                             u"where RDB$SYSTEM_FLAG = 0 order by 1");
  }

  TTestDatabase Source{u"move_db_src"};
  TTestDatabase Dest{u"move_db_dst"};
  TMIBDACBatchMove Move{u"MIBDACBatchMove1"};
  std::vector<std::string> Log;
};

TEST_F(MoveScenario, MovesDataGeneratorsAndRoles) {
  EXPECT_EQ(Move.MoveDatabase(), 8);
  const std::vector<std::string> filled = Logged(Log, "Převádím data tabulky ");
  EXPECT_EQ(filled, (std::vector<std::string>{"'C'", "'B'", "'A'", "'NOPK'"}));
  const std::vector<std::string> emptied = Logged(Log, "Mažu data tabulky ");
  EXPECT_EQ(emptied, std::vector<std::string>(filled.rbegin(), filled.rend()));
  EXPECT_EQ(Logged(Log, "Vytvářím generátor "),
            (std::vector<std::string>{"'G_IGNORED'", "'G_NEW'", "'Gen mixed'"}));
  EXPECT_EQ(Logged(Log, "Převádím hodnotu generátoru "),
            (std::vector<std::string>{"'G_BIG' na 5000000000", "'G_NEW' na 12", "'Gen mixed' na 3"}));
  EXPECT_EQ(Logged(Log, "Povoluji roli "), std::vector<std::string>{"'R_READER' pro uživatele 'ANNA'"});
  EXPECT_EQ(Log.back(), "DestTransaction.Commit()");

  EXPECT_EQ(Rows(Dest.Path(), u"select * from C order by ID"), (std::vector<std::string>{"1|Česko", "2|Slovensko"}));
  // The trigger was off during the move and the ignored column took its default.
  EXPECT_EQ(Rows(Dest.Path(), u"select * from A order by ID"), (std::vector<std::string>{"100|10|x", "200|20|x"}));
  EXPECT_EQ(Count(Dest.Path(), u"NOPK"), 2);
  EXPECT_EQ(Rows(Dest.Path(), u"select * from LEFT_ALONE order by ID"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(Rows(Dest.Path(), u"select gen_id(G_BIG, 0), gen_id(G_IGNORED, 0), gen_id(G_NEW, 0),"
                              u" gen_id(\"Gen mixed\", 0) from RDB$DATABASE"),
            std::vector<std::string>{"5000000000|0|12|3"});
  EXPECT_EQ(Rows(Dest.Path(), u"select trim(RDB$USER) from RDB$USER_PRIVILEGES where RDB$RELATION_NAME = "
                              u"'R_READER' and RDB$PRIVILEGE = 'M'"),
            std::vector<std::string>{"ANNA"});
  // Active triggers are active again; one that was off stays off.
  EXPECT_EQ(TriggerStates(), (std::vector<std::string>{"TR_A=0", "TR_OFF=1"}));
}

TEST_F(MoveScenario, AFailedMoveLeavesTheDestinationAsItWas) {
  Dest.Exec(u"alter table B add constraint NOT_20 check (ID <> 20)");
  const std::string message = RaisedMessage([&] { Move.MoveDatabase(); });
  EXPECT_NE(message.find("NOT_20"), std::string::npos) << message;
  EXPECT_NE(message.find("Převod tabulky B->B\r\nID=20"), std::string::npos) << message;
  // Table C was moved before B failed: none of it stays, the old rows are back.
  EXPECT_EQ(Rows(Dest.Path(), u"select * from C"), std::vector<std::string>{"9|stale"});
  EXPECT_EQ(Count(Dest.Path(), u"B"), 0);
  EXPECT_EQ(TriggerStates(), (std::vector<std::string>{"TR_A=0", "TR_OFF=1"}));
  EXPECT_EQ(Move.MoveState(), mdsReady);
}

TEST_F(MoveScenario, SchemasThatDifferFailNamingWhatLacksWhereAndWhatToDo) {
  const std::string source = U8(Source.Connection().Database), dest = U8(Dest.Connection().Database);
  struct {
    const char16_t* Change;  // in the destination, undone afterwards
    const char16_t* Undo;
    bool CreateMissingGenerators;
    std::string Failure;  // as before: the server's or the move's own
    std::string Explained;
  } cases[] = {
      {u"alter table C add AKTIVNI smallint", u"alter table C drop AKTIVNI", true, "Column unknown\r\nAKTIVNI",
       "\r\nSloupec C.AKTIVNI má jen cílová databáze " + dest + ", ve zdrojové databázi " + source +
           " chybí. Převeďte nejprve zdrojovou databázi na schéma cílové (aktualizačním skriptem nové verze), nebo"
           " sloupec vynechte (IgnoreFields)."},
      {u"create table NOVA (ID integer)", u"drop table NOVA", true, "Zdrojová relace \"NOVA\" neexistuje",
       "\r\nTabulku NOVA má jen cílová databáze " + dest + ", ve zdrojové databázi " + source + " chybí."},
      {nullptr, nullptr, false, "Sequence G_NEW not found",
       "\r\nGenerátor G_NEW má jen zdrojová databáze " + source + ", v cílové databázi " + dest +
           " chybí. Převeďte nejprve zdrojovou databázi na schéma cílové (aktualizačním skriptem nové verze), nebo"
           " generátor vynechte (IgnoreGenerators)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Failure);
    if (c.Change) Dest.Exec(c.Change);
    Move.MoveDatabaseOptions().CreateMissingGenerators = c.CreateMissingGenerators;
    const std::string message = RaisedMessage([&] { Move.MoveDatabase(); });
    EXPECT_NE(message.find(c.Failure), std::string::npos) << message;
    EXPECT_NE(message.find(c.Explained), std::string::npos) << message;
    EXPECT_EQ(Rows(Dest.Path(), u"select ID, NAME from C"), std::vector<std::string>{"9|stale"});
    if (c.Undo) Dest.Exec(c.Undo);
  }
}

TEST_F(MoveScenario, RowsOfTablesNotEmptiedAreUpdatedOrAdded) {
  Dest.Exec(u"insert into C values (1, 'old name')");
  Move.MoveDatabaseOptions().EmptyDestTables = false;
  Move.MoveDatabase();
  EXPECT_EQ(Rows(Dest.Path(), u"select * from C order by ID"),
            (std::vector<std::string>{"1|Česko", "2|Slovensko", "9|stale"}));
}

TEST_F(MoveScenario, RowsLostOnTheWayFailTheMove) {
  // The new release keys NOPK's rows by their text: update or insert would merge the two.
  Dest.Exec(u"drop table NOPK");
  Dest.Exec(u"create table NOPK (TXT varchar(10) not null primary key)");
  EXPECT_EQ(RaisedMessage([&] { Move.MoveDatabase(); }),
            "MIBDACBatchMove1:\r\nPočet řádků tabulky 'NOPK' nesouhlasí: zdrojová databáze 2, cílová databáze 1");
  EXPECT_EQ(Rows(Dest.Path(), u"select * from C"), std::vector<std::string>{"9|stale"});
}

}  // namespace

namespace {

// Identity columns (Firebird 3) in both releases: their generators are system generators
// named in the order they were made, so the same column has other names in each database.
class MoveIdentities : public ::testing::Test {
 protected:
  void SetUp() override {
    Source.Exec(u"create table OLD_ONLY (ID integer generated by default as identity)");
    for (TTestDatabase* db : {&Source, &Dest}) {
      db->Exec(u"create table T (ID integer generated by default as identity primary key, NAME varchar(10))");
      db->Exec(u"create table U (ID bigint generated by default as identity primary key)");
    }
    // T: the old identity ran ahead of the rows (deleted ones); U: rows given their IDs.
    for (const char16_t* sql : {u"insert into T (NAME) values ('a')", u"insert into T (NAME) values ('b')",
                                u"insert into T (ID, NAME) values (10, 'c')", u"alter table T alter ID restart with 50",
                                u"insert into U (ID) values (5000000000)"})
      Source.Exec(sql);
    Move.SetSourceConnection(&Source.Connection());
    Move.SetDestConnection(&Dest.Connection());
    Move.SetOptions({mdoUseUpdateOrInsert, mdoIgnoreMissingDestParamsWithDefaultValue});
    Move.MoveDatabaseOptions().EmptyDestTables = true;
    Move.MoveDatabaseOptions().CreateMissingGenerators = false;
    Move.OnDBMoveMessage = [&](TMIBDACBatchMove&, const String& text) { Log.push_back(U8(text)); };
  }
  std::string Identity(const String& table) {
    const String generator = Trim(VarToStr(Dest.Connection().ExecSQL(
        u"select RDB$GENERATOR_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME = '" + table + u"'"
        u" and RDB$GENERATOR_NAME is not null")));
    return U8(VarToStr(Dest.Connection().ExecSQL(u"select gen_id(" + generator + u", 0) from RDB$DATABASE")));
  }

  TTestDatabase Source{u"move_ident_src"};
  TTestDatabase Dest{u"move_ident_dst"};
  TMIBDACBatchMove Move{u"MIBDACBatchMove1"};
  std::vector<std::string> Log;
};

TEST_F(MoveIdentities, ContinueAboveTheMovedValues) {
  ASSERT_NE(Rows(Source.Path(), u"select RDB$GENERATOR_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'T'"
                                u" and RDB$GENERATOR_NAME is not null"),
            Rows(Dest.Path(), u"select RDB$GENERATOR_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'T'"
                              u" and RDB$GENERATOR_NAME is not null"));
  EXPECT_EQ(Move.MoveDatabase(), 4);
  EXPECT_EQ(Logged(Log, "Převádím hodnotu generátoru "),
            (std::vector<std::string>{"'T.ID' na 50", "'U.ID' na 5000000000"}));
  // The application's first inserts after the installation.
  Dest.Exec(u"insert into T (NAME) values ('new')");
  Dest.Exec(u"insert into U default values");
  EXPECT_EQ(Rows(Dest.Path(), u"select ID from T where NAME = 'new'"), std::vector<std::string>{"51"});
  EXPECT_EQ(Rows(Dest.Path(), u"select max(ID) from U"), std::vector<std::string>{"5000000001"});
}

TEST_F(MoveIdentities, AFailedMoveLeavesThemAsTheyWere) {
  const std::string before = Identity(u"T");
  // A generator the new release dropped fails the move after the identities were set.
  Source.Exec(u"create generator G_DROPPED");
  const std::string message = RaisedMessage([&] { Move.MoveDatabase(); });
  EXPECT_NE(message.find("G_DROPPED"), std::string::npos) << message;
  EXPECT_EQ(Logged(Log, "Převádím hodnotu generátoru ").front(), "'T.ID' na 50");
  EXPECT_EQ(Identity(u"T"), before);
  EXPECT_EQ(Count(Dest.Path(), u"T"), 0);
}

}  // namespace
