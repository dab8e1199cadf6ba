// The statement scanner, classifier and table statements of TMIBDACSQLGen (no server).
#include <gtest/gtest.h>

#include "db_toolkit/move/UMIBDACSQLGen.h"
#include "tests/support/utf8.h"

namespace {

TStringList List(std::initializer_list<const char16_t*> items) {
  TStringList list;
  for (const char16_t* item : items) list.Add(item);
  return list;
}

TEST(SQLGen, ClassifiesStatementsByLeadingKeywords) {
  struct {
    const char16_t* Text;
    TSQLKind Kind;
  } cases[] = {
      {u"update or insert into T (A) values (:A)", skUpdateOrInsert},
      {u"UPDATE  OR\r\n INSERT into T (A) values (1) matching (A)", skUpdateOrInsert},
      {u"insert into T (A, B) values (1, 2)", skInsert},
      {u"insert into T (A) select A from U", skSelect},  // the word select is found first
      {u"execute procedure P(1)", skExecuteProc},
      {u"execute block as begin end", skExecuteBlock},
      {u"-- a comment line\r\nselect * from T", skSelect},
      {u"/* note */ delete from T where A = 1", skDelete},
      {u"update T set A = 1", skUpdate},
      {u"update T set SELECTION = 1", skUpdate},  // select inside a longer word
      {u"commit", skUnknown},
      {u"", skUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(TMIBDACSQLGen::GetSQLKind(c.Text), c.Kind) << U8(c.Text);
}

TEST(SQLGen, ClauseIsAWholeWordAfterABoundary) {
  EXPECT_TRUE(TMIBDACSQLGen::IsClause(u"select", u"insert into T select 1 from X", 1));
  EXPECT_FALSE(TMIBDACSQLGen::IsClause(u"select", u"update T set selection = 1", 1));
  EXPECT_FALSE(TMIBDACSQLGen::IsClause(u"select", u"insert into T (select 1 from X)", 1));
  EXPECT_TRUE(TMIBDACSQLGen::IsClause(u"SELECT", u"\"T\"select", 1));  // after a double quote
  EXPECT_TRUE(TMIBDACSQLGen::IsClause(u"delete", u"x deleted delete", 1));  // a later occurrence counts
  EXPECT_FALSE(TMIBDACSQLGen::IsClause(u"select", u"select 1", 2));         // only from the position on
}

TEST(SQLGen, TokensAndComments) {
  int position = 1;
  const String text = u"  procedure(1)";
  EXPECT_EQ(U8(TMIBDACSQLGen::GetSQLToken(text, position)), "procedure");
  EXPECT_EQ(text[position - 1], u'(');

  position = 1;
  EXPECT_EQ(U8(TMIBDACSQLGen::GetSQLToken(u"/* c */ word", position)), "word");
  position = 13;
  EXPECT_EQ(U8(TMIBDACSQLGen::GetSQLToken(u"/* c */ word", position)), "");  // past the end

  // A comment without its end stops the scan at the comment; "--" ends at CR LF only.
  position = 1;
  TMIBDACSQLGen::SkipCommentsAndBlanks(u" /* open select", 100, position);
  EXPECT_EQ(position, 2);
  position = 1;
  TMIBDACSQLGen::SkipCommentsAndBlanks(u"-- line\nselect", 100, position);
  EXPECT_EQ(position, 1);
  position = 1;
  TMIBDACSQLGen::SkipCommentsAndBlanks(u"-- line\r\n  select", 100, position);
  EXPECT_EQ(position, 12);
  position = 1;
  TMIBDACSQLGen::SkipCommentsAndBlanks(u"     select", 3, position);  // the limit
  EXPECT_EQ(position, 3);

  EXPECT_FALSE(TMIBDACSQLGen::IsQuotedToken(u"\""));
  EXPECT_TRUE(TMIBDACSQLGen::IsQuotedToken(u"\"\""));
  EXPECT_TRUE(TMIBDACSQLGen::IsQuotedToken(u"\"A B\""));
  EXPECT_FALSE(TMIBDACSQLGen::IsQuotedToken(u"A"));
}

TEST(SQLGen, TableStatements) {
  const TStringList fields = List({u"A", u"B"});
  const TStringList id = List({u"ID"});
  const TStringList none;
  EXPECT_EQ(U8(TMIBDACSQLGen::GetTableInsertSQL(u"T", fields, nullptr)), "insert into T (A, B) values (:A, :B) ");
  EXPECT_EQ(U8(TMIBDACSQLGen::GetTableInsertSQL(u"T", fields, &id)),
            "insert into T (A, B) values (:A, :B)  returning ID");
  EXPECT_EQ(U8(TMIBDACSQLGen::GetTableSelectSQL(u"T", fields, u"")), "select A, B from T ");
  EXPECT_EQ(U8(TMIBDACSQLGen::GetTableSelectSQL(u"\"T\"", List({u"\"A\""}), u"where \"A\" > 1")),
            "select \"A\" from \"T\" where \"A\" > 1");
  EXPECT_EQ(U8(TMIBDACSQLGen::GetReturningValuesClause(nullptr)), "");
  EXPECT_EQ(U8(TMIBDACSQLGen::GetReturningValuesClause(&none)), "");
  EXPECT_EQ(U8(TMIBDACSQLGen::GetReturningValuesClause(&fields)), " returning A, B");
}

}  // namespace
