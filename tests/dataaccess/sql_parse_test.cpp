// Parameter scanning and script splitting, without a server.
#include <gtest/gtest.h>

#include "dataaccess/ibc_sql_parse.h"
#include "tests/support/utf8.h"

namespace {

struct TParamCase {
  const char16_t* Sql;
  const char16_t* Expected;
  std::vector<String> Names;
};

TEST(ParseSQLParams, ReplacesMarkersOutsideQuotesAndComments) {
  const TParamCase cases[] = {
      {u"select * from T where A = :A and B = :b_2", u"select * from T where A = ? and B = ?", {u"A", u"b_2"}},
      {u"select ':X', \":Y\" from T where Z = :Z", u"select ':X', \":Y\" from T where Z = ?", {u"Z"}},
      {u"select 1 -- :NOT\nfrom T where A = :A /* :NOT */", u"select 1 -- :NOT\nfrom T where A = ? /* :NOT */", {u"A"}},
      {u"select 'it''s :X' from T where A = :A", u"select 'it''s :X' from T where A = ?", {u"A"}},
      {u"update T set A = :V where B = :V", u"update T set A = ? where B = ?", {u"V", u"V"}},
      {u"insert into T values (?, :N)", u"insert into T values (?, ?)", {u"", u"N"}},
      {u"select * from T where A = :\"Mixed Name\"", u"select * from T where A = ?", {u"Mixed Name"}},
      {u"select a:b from T", u"select a? from T", {u"b"}},
      {u"select ':' || x from T where y = 'a:b'", u"select ':' || x from T where y = 'a:b'", {}},
      // PSQL keeps its :variables.
      {u"create or alter procedure P (A integer) as begin select 1 from T where X = :A into :A; end",
       u"create or alter procedure P (A integer) as begin select 1 from T where X = :A into :A; end", {}},
      {u"recreate trigger TR for T before insert as begin new.A = :X; end",
       u"recreate trigger TR for T before insert as begin new.A = :X; end", {}},
      {u"execute block (P integer = :P) returns (R integer) as begin R = :P; suspend; end",
       u"execute block (P integer = ?) returns (R integer) as begin R = :P; suspend; end", {u"P"}},
      // Unterminated quote: nothing after it is a parameter.
      {u"select ':A from T where B = :B", u"select ':A from T where B = :B", {}},
  };
  for (const auto& c : cases) {
    TIBCParsedSQL parsed = ParseSQLParams(c.Sql);
    EXPECT_EQ(U8(parsed.Text), U8(c.Expected)) << U8(c.Sql);
    EXPECT_EQ(parsed.Positions, c.Names) << U8(c.Sql);
  }
}

std::vector<std::string> Texts(const std::vector<TIBCScriptStatement>& statements) {
  std::vector<std::string> result;
  for (const auto& s : statements) result.push_back(U8(s.Text));
  return result;
}

TEST(SplitSQLScript, SplitsAtTerminatorOutsideQuotesAndComments) {
  auto statements = SplitSQLScript(
      u"create table T (A varchar(10));\n"
      u"-- a comment; with a semicolon\n"
      u"insert into T values ('a;b');\n"
      u"/* block; comment */ insert into T values (\"x;\");\n"
      u"\n;;\n"
      u"update T set A = 'it''s; fine'");
  EXPECT_EQ(Texts(statements), (std::vector<std::string>{
                                   "create table T (A varchar(10))",
                                   "insert into T values ('a;b')",
                                   "insert into T values (\"x;\")",
                                   "update T set A = 'it''s; fine'",
                               }));
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0].Line, 1);
  EXPECT_EQ(statements[1].Line, 3);
  EXPECT_EQ(statements[2].Line, 4);
  EXPECT_EQ(statements[3].Line, 7);
}

TEST(SplitSQLScript, HonoursSetTerm) {
  auto statements = SplitSQLScript(
      u"SET TERM ^ ;\n"
      u"create procedure P as begin insert into T values (1); end^\n"
      u"set term ; ^\n"
      u"commit;\n"
      u"set   term  !! ;\n"
      u"create trigger TR for T before insert as begin new.A = 'x;y'; end !!\n"
      u"SET TERM ; !!\n"
      u"select 1 from RDB$DATABASE");
  EXPECT_EQ(Texts(statements), (std::vector<std::string>{
                                   "create procedure P as begin insert into T values (1); end",
                                   "commit",
                                   "create trigger TR for T before insert as begin new.A = 'x;y'; end",
                                   "select 1 from RDB$DATABASE",
                               }));
}

TEST(SplitSQLScript, OnlyCommentsAndBlanksGiveNoStatements) {
  EXPECT_TRUE(SplitSQLScript(u"  -- nothing\n/* here; */\n ; \n").empty());
  EXPECT_TRUE(SplitSQLScript(u"").empty());
}

}  // namespace
