// The statement scanner, the classifiers and the table statements of TMIBDACSQLGen.
//
// The access layer's own scanner (dataaccess/ibc_sql_parse) is not used here: it skips
// quoted text and ends "--" comments at a line feed, while these rules stop at a double
// quote, end such comments at CR LF only and stop at a comment without its end, and the
// statement kinds depend on exactly these rules.
#include "db_toolkit/move/UMIBDACSQLGen.h"

#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"

namespace {

// Characters above 255 belong to no class.
bool IsBlank(char16_t c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; }
bool IsSkippableStart(char16_t c) {
  return IsBlank(c) || c == u'(' || c == u'-' || c == u'/' || c == u';' || c == u'^';
}
bool IsWordStartBoundary(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == u'"' || c == u')'; }
bool IsTokenEnd(char16_t c) {
  return c == 0 || c == 9 || c == 10 || c == 13 || c == 32 || c == u'"' || c == u'(' || c == u'-' || c == u'/' ||
         c == u';' || c == u'^';
}

int Length(StringView text) { return static_cast<int>(text.size()); }

// 1-based position just past `terminator`, searched from 0-based index `from`; 0 when absent.
int PastTerminator(StringView text, size_t from, StringView terminator) {
  if (from > text.size()) return 0;
  size_t found = text.find(terminator, from);
  return found == StringView::npos ? 0 : static_cast<int>(found + terminator.size()) + 1;
}

String Joined(const TStringList& list, StringView prefix) {
  String result;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) result += u", ";
    result += prefix;
    result += list[i];
  }
  return result;
}

}  // namespace

TMIBDACSQLGen::TMIBDACSQLGen(String name) : Name(std::move(name)) {}

TMIBDACSQLGen::~TMIBDACSQLGen() { SetConnection(nullptr); }

TIBCConnection* TMIBDACSQLGen::Connection() const { return FConnection ? FConnection->Connection() : nullptr; }

void TMIBDACSQLGen::SetConnection(TIBCConnection* connection) {
  if (!connection) {
    FConnection.reset();
    return;
  }
  if (!FConnection) FConnection = std::make_unique<TIBCSQL>(nullptr, Name + u"_Connection");
  FConnection->SetConnection(connection);
}

// ---------------------------------------------------------------- scanner

void TMIBDACSQLGen::SkipCommentsAndBlanks(StringView text, int limit, int& position) {
  limit = std::min(limit, Length(text));
  while (position >= 1 && position < limit && IsSkippableStart(text[position - 1])) {
    const char16_t c = text[position - 1];
    const char16_t next = text[position];
    if (c == u'/' && next == u'*') {
      const int past = PastTerminator(text, static_cast<size_t>(position) + 1, u"*/");
      if (past == 0) break;  // unterminated: the scan stops at the comment
      position = past;
    } else if (c == u'-' && next == u'-') {
      const int past = PastTerminator(text, static_cast<size_t>(position) + 1, u"\r\n");
      if (past == 0) break;
      position = past;
    } else if (IsBlank(c)) {
      ++position;
    } else {
      break;
    }
  }
}

String TMIBDACSQLGen::GetSQLToken(StringView text, int& position) {
  const int length = Length(text);
  SkipCommentsAndBlanks(text, length, position);
  if (position < 1 || position > length) return String();
  const int start = position;
  while (position < length && !IsTokenEnd(text[position])) ++position;
  String token(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(position - start + 1)));
  ++position;
  return token;
}

bool TMIBDACSQLGen::IsClause(StringView keyword, StringView text, int position) {
  if (keyword.empty()) return false;
  const String word = LowerCase(keyword);
  const String lower = LowerCase(text);
  SkipCommentsAndBlanks(lower, Length(lower), position);
  size_t from = static_cast<size_t>(std::max(position, 1) - 1);
  for (;;) {
    const size_t at = lower.find(word, from);
    if (at == String::npos) return false;
    const size_t after = at + word.size();
    const bool starts = at == 0 || IsWordStartBoundary(lower[at - 1]);
    const bool ends = after == lower.size() || IsTokenEnd(lower[after]);
    if (starts && ends) return true;
    from = after - 1;  // again from the occurrence's last character
  }
}

bool TMIBDACSQLGen::IsQuotedToken(StringView token) {
  return token.size() >= 2 && token.front() == u'"' && token.back() == u'"';
}

bool TMIBDACSQLGen::IsSelect(StringView text, int position) { return IsClause(u"SELECT", text, position); }
bool TMIBDACSQLGen::IsUpdate(StringView text, int position) { return IsClause(u"UPDATE", text, position); }
bool TMIBDACSQLGen::IsInsert(StringView text, int position) { return IsClause(u"INSERT", text, position); }
bool TMIBDACSQLGen::IsDelete(StringView text, int position) { return IsClause(u"DELETE", text, position); }
bool TMIBDACSQLGen::IsExecute(StringView text, int position) { return IsClause(u"EXECUTE", text, position); }

bool TMIBDACSQLGen::IsExecuteProc(StringView text, int position) {
  SkipCommentsAndBlanks(text, Length(text), position);
  if (!IsExecute(text, position)) return false;
  position += 7;
  SkipCommentsAndBlanks(text, Length(text), position);
  return SameText(GetSQLToken(text, position), u"PROCEDURE");
}

bool TMIBDACSQLGen::IsExecuteBlock(StringView text, int position) {
  SkipCommentsAndBlanks(text, Length(text), position);
  if (!IsExecute(text, position)) return false;
  position += 7;
  return SameText(GetSQLToken(text, position), u"BLOCK");
}

bool TMIBDACSQLGen::IsUpdateOrInsert(StringView text, int position) {
  SkipCommentsAndBlanks(text, Length(text), position);
  if (!IsClause(u"UPDATE", text, position)) return false;
  position += 6;
  SkipCommentsAndBlanks(text, Length(text), position);
  if (!SameText(GetSQLToken(text, position), u"OR")) return false;
  SkipCommentsAndBlanks(text, Length(text), position);
  return SameText(GetSQLToken(text, position), u"INSERT");
}

TSQLKind TMIBDACSQLGen::GetSQLKind(StringView text, int position) {
  if (IsSelect(text, position)) return skSelect;
  if (IsUpdateOrInsert(text, position)) return skUpdateOrInsert;
  if (IsUpdate(text, position)) return skUpdate;
  if (IsDelete(text, position)) return skDelete;
  if (IsInsert(text, position)) return skInsert;
  if (IsExecuteProc(text, position)) return skExecuteProc;
  if (IsExecuteBlock(text, position)) return skExecuteBlock;
  return skUnknown;
}

// ---------------------------------------------------------------- statements

String TMIBDACSQLGen::GetReturningValuesClause(const TStringList* names) {
  if (!names || names->Count() == 0) return String();
  return u" returning " + Joined(*names, u"");
}

String TMIBDACSQLGen::GetTableSelectSQL(const String& table, const TStringList& fields, const String& whereClause) {
  return Format(u"select %s from %s %s", {Joined(fields, u""), table, whereClause});
}

String TMIBDACSQLGen::GetTableInsertSQL(const String& table, const TStringList& fields, const TStringList* returning) {
  return Format(u"insert into %s (%s) values (%s) %s",
                {table, Joined(fields, u""), Joined(fields, u":"), GetReturningValuesClause(returning)});
}

String TMIBDACSQLGen::GetTableUpdateOrInsertSQL(TIBCConnection& connection, const String& table,
                                                const TStringList& fields, const TStringList* returning) {
  CheckServerVersion(connection, TFBDBVersion::FromString(u"2.1"));
  return Format(u"update or insert into %s (%s) values (%s) %s",
                {table, Joined(fields, u""), Joined(fields, u":"), GetReturningValuesClause(returning)});
}

int TMIBDACSQLGen::GetWriteableFields(TIBCConnection& connection, TIBCTransaction* transaction, const String& table,
                                      TStringList& fields) {
  fields.Clear();
  return QueryStrings(connection, fields,
                      Format(u"select RF.RDB$FIELD_NAME as FIELD_NAME from RDB$RELATION_FIELDS RF inner join "
                             u"RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE and F.RDB$COMPUTED_SOURCE is "
                             u"null where RF.RDB$RELATION_NAME = '%s'",
                             {EscapeSqlLiteral(table)}),
                      transaction);
}
