// Connection operations of the toolkit: guards, statement primitives, metadata queries.
#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"

#include <algorithm>
#include <random>

#include "rtl/scope_guard.h"

namespace {

// Values go to the parameters in order; their number must match.
void FillParams(TIBCStatement& statement, const std::vector<Variant>& values, const TIBCConnection& connection) {
  if (statement.ParamCount() != static_cast<int>(values.size()))
    RaiseHelperError(connection, U("Nesprávný počet parametrů pro dotaz"));
  for (size_t i = 0; i < values.size(); ++i) statement.Params(static_cast<int>(i)).SetValue(values[i]);
}

// A query bound to the caller's transaction, or to one of its own that ends (by
// rollback) when the query is freed.
struct TQueryScope {
  std::unique_ptr<TIBCTransaction> OwnTransaction;
  std::unique_ptr<TIBCQuery> Query;

  TQueryScope(TIBCConnection& connection, TIBCTransaction* transaction) {
    if (transaction) {
      CheckTransaction(connection, *transaction);
    } else {
      CheckConnected(connection);
      OwnTransaction = CreateTransaction(connection);
      transaction = OwnTransaction.get();
    }
    Query = CreateQuery(connection);
    Query->SetTransaction(transaction);
  }
  ~TQueryScope() {
    Query.reset();  // before its transaction
  }
};

bool IsIdentChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
}

struct TClauseWord {
  size_t Pos;
  String Word;
};

// Top-level words of a select (outside quotes, comments and parentheses).
std::vector<TClauseWord> TopLevelWords(StringView sql) {
  std::vector<TClauseWord> words;
  int depth = 0;
  size_t i = 0;
  while (i < sql.size()) {
    char16_t c = sql[i];
    if (c == u'\'' || c == u'"') {
      size_t j = i + 1;
      while (j < sql.size() && !(sql[j] == c && (j + 1 >= sql.size() || sql[j + 1] != c))) j += sql[j] == c ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
      size_t j = sql.find(u'\n', i);
      i = j == StringView::npos ? sql.size() : j;
      continue;
    }
    if (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
      size_t j = sql.find(u"*/", i + 2);
      i = j == StringView::npos ? sql.size() : j + 2;
      continue;
    }
    if (c == u'(') ++depth;
    if (c == u')') --depth;
    if (IsIdentChar(c)) {
      size_t j = i;
      while (j < sql.size() && IsIdentChar(sql[j])) ++j;
      if (depth == 0) words.push_back({i, UpperCase(sql.substr(i, j - i))});
      i = j;
      continue;
    }
    ++i;
  }
  return words;
}

bool IsClauseAfterWhere(const String& w) {
  // Not WITH: conditions use it ("starting with"); FOR UPDATE [WITH LOCK] starts at FOR.
  return w == u"GROUP" || w == u"HAVING" || w == u"ORDER" || w == u"PLAN" || w == u"ROWS" || w == u"UNION" ||
         w == u"FOR";
}

const char16_t* ExistenceStatement(TFBDBObjectType type) {
  switch (type) {
    case fbotTable: return u"select * from RDB$RELATIONS where RDB$RELATION_NAME = '%s'";
    case fbotView: return u"select * from RDB$VIEW_RELATIONS where RDB$VIEW_NAME = '%s'";
    case fbotTrigger: return u"select * from RDB$TRIGGERS where RDB$TRIGGER_NAME = '%s'";
    case fbotProcedure: return u"select * from RDB$PROCEDURES where RDB$PROCEDURE_NAME = '%s'";
    case fbotExpressionIndex:
      return u"select * from RDB$INDICES where RDB$INDEX_NAME = '%s' and  RDB$EXPRESSION_SOURCE is not null";
    case fbotException: return u"select * from RDB$EXCEPTIONS where RDB$EXCEPTION_NAME = '%s'";
    case fbotColumn: return u"select * from RDB$RELATION_FIELDS where RDB$RELATION_NAME = '%s' and RDB$FIELD_NAME = '%s'";
    case fbotIndex: return u"select * from RDB$INDICES where RDB$INDEX_NAME = '%s'";
    case fbotRole: return u"select * from RDB$ROLES where RDB$ROLE_NAME = '%s'";
    default: return nullptr;
  }
}

// Whether the select (a template whose '%s' take the names as literals) finds a row:
// "select iif(exists(...),1,0) from RDB$DATABASE" answers 1 or 0.
bool SelectFindsRow(TIBCConnection& connection, const char16_t* select, std::initializer_list<String> names,
                    TIBCTransaction* transaction) {
  std::vector<String> literals;
  for (const String& name : names) literals.push_back(EscapeSqlLiteral(name));
  std::vector<TVarRec> args(literals.begin(), literals.end());
  const String sql = Format(u"select iif(exists(%s),1,0) from RDB$DATABASE", {Format(select, args)});
  Variant v = QueryValue(connection, sql, 0, transaction);
  return !v.IsNull() && v.AsInteger() == 1;
}

int FillNames(TIBCConnection& connection, TStringList& list, const String& sql, TIBCTransaction* transaction) {
  int count = QueryStrings(connection, list, sql, transaction);
  for (int i = 0; i < list.Count(); ++i) list.SetStrings(i, Trim(list[i]));
  return count;
}

}  // namespace

// ---------------------------------------------------------------- names and errors

String MakeQualifiedName(const String& table, const String& field) {
  return Format(u"%s.%s", {Trim(table), Trim(field)});
}

bool SplitQualifiedName(const String& name, String& table, String& field, bool raiseOnError) {
  String text = Trim(name);
  size_t dot = text.find(u'.');
  if (dot != String::npos && text.find(u'.', dot + 1) == String::npos) {
    table = Trim(StringView(text).substr(0, dot));
    field = Trim(StringView(text).substr(dot + 1));
    return true;
  }
  if (raiseOnError) throw EMIBDACClassHelperError(Format(U("Nelze dekódovat atribut \"%s\""), {name}));
  return false;
}

String MakeInList(const TMDBStringArray& values) {
  if (values.empty()) return String();
  String result = Format(u"in ('%s'", {EscapeSqlLiteral(values[0])});
  for (size_t i = 1; i < values.size(); ++i) result = Format(u"%s,'%s'", {result, EscapeSqlLiteral(values[i])});
  return result + u")";
}

void RaiseHelperError(const TIBCConnection& connection, const String& message) {
  throw EMIBDACClassHelperError(Format(u"%s:%s%s", {connection.Name, String(u"\r\n"), message}));
}

void RaiseHelperErrorFmt(const TIBCConnection& connection, const String& format, std::initializer_list<TVarRec> args) {
  RaiseHelperError(connection, Format(format, args));
}

String AddWhereCondition(const String& sql, const String& condition) {
  std::vector<TClauseWord> words = TopLevelWords(sql);
  size_t where = String::npos;
  size_t end = sql.size();
  bool afterFrom = false;
  for (const auto& w : words) {
    if (w.Word == u"FROM") afterFrom = true;
    if (!afterFrom) continue;
    if (w.Word == u"WHERE" && where == String::npos) {
      where = w.Pos;
    } else if (IsClauseAfterWhere(w.Word)) {
      end = w.Pos;
      break;
    }
  }
  String head = TrimRight(StringView(sql).substr(0, where == String::npos ? end : where));
  String tail = end < sql.size() ? u" " + sql.substr(end) : String();
  if (where == String::npos) return head + u" where " + condition + tail;
  String existing = Trim(StringView(sql).substr(where + 5, end - where - 5));
  return head + u" where (" + existing + u") and (" + condition + u")" + tail;
}

// ---------------------------------------------------------------- guards

void CheckConnected(const TIBCConnection& connection) {
  if (!connection.Connected()) RaiseHelperError(connection, U("Připojení k databázi není aktivní"));
}

void CheckDisconnected(const TIBCConnection& connection) {
  if (connection.Connected()) RaiseHelperError(connection, U("Připojení k databázi je aktivní"));
}

void CheckTransaction(const TIBCConnection& connection, const TIBCTransaction& transaction) {
  CheckConnected(connection);
  const auto& list = transaction.Connections();
  if (std::find(list.begin(), list.end(), &connection) == list.end())
    RaiseHelperErrorFmt(connection, U("\"%s\" je přiřazen k jiné databázi!"), {transaction.Name});
}

void CheckObjectExists(TIBCConnection& connection, TFBDBObjectType type, const String& name,
                       TIBCTransaction* transaction) {
  if (!ObjectExists(connection, type, name, transaction))
    RaiseHelperErrorFmt(connection, U("Databázový objekt \"%s\" neexistuje"), {name});
}

void CheckServerVersion(TIBCConnection& connection, const TFBDBVersion& minimum) {
  CheckConnected(connection);
  if (!IsFirebirdConnect(connection))
    RaiseHelperError(connection, U("Pro tuto operaci je třeba databázový server Firebird"));
  if (GetServerVersion(connection) < minimum)
    RaiseHelperErrorFmt(connection, U("Pro tuto operaci je třeba minimální verze serveru %s"), {minimum.ToString()});
}

// ---------------------------------------------------------------- statement primitives

std::unique_ptr<TIBCQuery> CreateQuery(TIBCConnection& connection) {
  auto query = std::make_unique<TIBCQuery>(&connection, connection.Name + u"_Query");
  query->AutoCommit = false;
  return query;
}

std::unique_ptr<TIBCSQL> CreateSQL(TIBCConnection& connection) {
  auto sql = std::make_unique<TIBCSQL>(&connection, connection.Name + u"_SQL");
  sql->AutoCommit = false;
  return sql;
}

std::unique_ptr<TIBCTransaction> CreateTransaction(TIBCConnection& connection) {
  auto transaction = std::make_unique<TIBCTransaction>(connection.Name + u"_Transaction");
  transaction->SetDefaultConnection(&connection);
  transaction->DefaultCloseAction = taRollback;
  return transaction;
}

void ExecStatement(TIBCConnection& connection, const String& sql, TIBCTransaction* transaction) {
  if (transaction)
    CheckTransaction(connection, *transaction);
  else
    CheckConnected(connection);
  std::unique_ptr<TIBCSQL> statement = CreateSQL(connection);
  statement->SetTransaction(transaction);
  statement->SetSQL(sql);
  statement->Execute();
}

Variant QueryValue(TIBCConnection& connection, const String& sql, int fieldIndex, TIBCTransaction* transaction) {
  return QueryValue(connection, sql, fieldIndex, {}, transaction);
}

Variant QueryValue(TIBCConnection& connection, const String& sql, int fieldIndex, const std::vector<Variant>& values,
                   TIBCTransaction* transaction) {
  TQueryScope scope(connection, transaction);
  TIBCQuery& query = *scope.Query;
  query.SetSQL(sql);
  FillParams(query, values, connection);
  query.Execute();
  if (!query.Active() || query.Eof() || fieldIndex < 0) return Variant::Null();
  return query.Fields(fieldIndex).Value();
}

Variant QueryValues(TIBCConnection& connection, const String& sql, const std::vector<Variant>& values,
                    TIBCTransaction* transaction) {
  TQueryScope scope(connection, transaction);
  TIBCQuery& query = *scope.Query;
  query.SetSQL(sql);
  query.Prepare();
  FillParams(query, values, connection);
  query.Open();
  if (query.Eof() || query.FieldCount() == 0) return Variant::Null();
  std::vector<Variant> row;
  row.reserve(static_cast<size_t>(query.FieldCount()));
  for (int i = 0; i < query.FieldCount(); ++i) row.push_back(query.Fields(i).Value());
  return Variant::FromArray(std::move(row));
}

int QueryStrings(TIBCConnection& connection, TStringList& list, const String& sql, TIBCTransaction* transaction,
                 const std::vector<Variant>& values) {
  list.Clear();
  TQueryScope scope(connection, transaction);
  TIBCQuery& query = *scope.Query;
  query.SetSQL(sql);
  query.Prepare();
  for (int i = 0; i < query.ParamCount() && i < static_cast<int>(values.size()); ++i)
    if (!values[i].IsEmpty()) query.Params(i).SetValue(values[i]);
  int count = 0;
  list.BeginUpdate();
  {
    // EndUpdate announces the change, which may raise: only the failure path is guarded.
    TOnFailure endUpdate([&] { list.EndUpdate(); });
    for (query.Open(); !query.Eof(); query.Next()) {
      list.Add(query.Fields(0).AsString());
      ++count;
    }
  }
  list.EndUpdate();
  query.Close();
  query.UnPrepare();
  return count;
}

// ---------------------------------------------------------------- server information

bool IsFirebirdConnect(TIBCConnection& connection) {
  CheckConnected(connection);
  return !connection.FirebirdVersion().empty();
}

TFBDBVersion GetServerVersion(TIBCConnection& connection) {
  CheckConnected(connection);
  String text = IsFirebirdConnect(connection) ? connection.FirebirdVersion() : connection.ServerVersion();
  auto isVersionChar = [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; };
  size_t start = 0;
  while (start < text.size() && !isVersionChar(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && isVersionChar(text[end])) ++end;
  return TFBDBVersion::FromString(StringView(text).substr(start, end - start));
}

uint16_t ServerMajorVersion(TIBCConnection& connection) { return GetServerVersion(connection).Major(); }
uint16_t ServerMinorVersion(TIBCConnection& connection) { return GetServerVersion(connection).Minor(); }
uint16_t ServerRelease(TIBCConnection& connection) { return GetServerVersion(connection).Release(); }
uint16_t ServerBuild(TIBCConnection& connection) { return GetServerVersion(connection).Build(); }

bool IsFirebird20OrLater(TIBCConnection& connection) {
  return IsFirebirdConnect(connection) && GetServerVersion(connection) >= TFBDBVersion::FromString(u"2.0");
}

bool IsFirebird25OrLater(TIBCConnection& connection) {
  return IsFirebirdConnect(connection) && GetServerVersion(connection) >= TFBDBVersion::FromString(u"2.5");
}

TDateTime GetServerTime(TIBCConnection& connection) {
  const char16_t* sql = connection.SQLDialect > 1 ? u"select cast('NOW' as TIMESTAMP) from RDB$DATABASE"
                                                  : u"select cast('NOW' as DATE) from RDB$DATABASE";
  return QueryValue(connection, sql, 0).AsDateTime();
}

bool SameDatabase(TIBCConnection& a, TIBCConnection& b) {
  CheckConnected(a);
  CheckConnected(b);
  if (&a == &b) return true;
  if (IsFirebird25OrLater(a) && IsFirebird25OrLater(b)) {
    // A mark set on b's attachment shows in a's monitoring tables only when both
    // attachments belong to one database (the same user sees its own attachments).
    std::random_device random;
    const String mark = Format(u"%x%x%x%x", {random(), random(), random(), random()});
    const char16_t* setMark = u"select rdb$set_context('USER_SESSION', 'MIBDAC_SAME_DATABASE', ?) from RDB$DATABASE";
    QueryValue(b, setMark, 0, {Variant(mark)});
    TFinally clear([&] {
      try {
        QueryValue(b, setMark, 0, {Variant::Null()});
      } catch (const Exception&) {
      }
    });
    const Variant attachment = QueryValue(b, u"select current_connection from RDB$DATABASE", 0);
    return QueryValue(a,
                      u"select count(*) from MON$CONTEXT_VARIABLES where MON$ATTACHMENT_ID = ? and "
                      u"MON$VARIABLE_NAME = 'MIBDAC_SAME_DATABASE' and MON$VARIABLE_VALUE = ?",
                      0, {attachment, Variant(mark)})
               .AsInt64() > 0;
  }
  // Older servers: the file the server opened for each.
  const char16_t* name = u"select rdb$get_context('SYSTEM', 'DB_NAME') from RDB$DATABASE";
  return VarToStr(QueryValue(a, name, 0)) == VarToStr(QueryValue(b, name, 0));
}

String GetCharacterSetName(TIBCConnection& connection, TIBCTransaction* transaction) {
  return VarToStr(QueryValue(connection, u"select RDB$CHARACTER_SET_NAME from RDB$DATABASE", 0, transaction));
}

int64_t GenID(TIBCConnection& connection, const String& generatorName, int32_t increment,
              TIBCTransaction* transaction) {
  String sql = u"select gen_id(" + generatorName + u", " + IntToStr(increment) + u") from RDB$DATABASE";
  return QueryValue(connection, sql, 0, transaction).AsInt64();
}

// ---------------------------------------------------------------- existence

bool ObjectExists(TIBCConnection& connection, TFBDBObjectType type, const String& name,
                  TIBCTransaction* transaction) {
  const char16_t* inner = ExistenceStatement(type);
  if (!inner) RaiseHelperErrorFmt(connection, U("Neznámý typ databázového objektu %d"), {static_cast<int>(type)});
  if (type == fbotColumn) {
    String table, field;
    SplitQualifiedName(name, table, field, true);
    return SelectFindsRow(connection, inner, {table, field}, transaction);
  }
  return SelectFindsRow(connection, inner, {name}, transaction);
}

bool RelationExists(TIBCConnection& c, const String& name, TIBCTransaction* t) { return ObjectExists(c, fbotTable, name, t); }
bool ViewExists(TIBCConnection& c, const String& name, TIBCTransaction* t) { return ObjectExists(c, fbotView, name, t); }
bool ProcedureExists(TIBCConnection& c, const String& name, TIBCTransaction* t) { return ObjectExists(c, fbotProcedure, name, t); }
bool IndexExists(TIBCConnection& c, const String& name, TIBCTransaction* t) { return ObjectExists(c, fbotIndex, name, t); }
bool RoleExists(TIBCConnection& c, const String& name, TIBCTransaction* t) { return ObjectExists(c, fbotRole, name, t); }

bool FieldExists(TIBCConnection& connection, const String& table, const String& field, TIBCTransaction* transaction) {
  return ObjectExists(connection, fbotColumn, MakeQualifiedName(table, field), transaction);
}

bool TableExists(TIBCConnection& connection, const String& name) {
  std::vector<String> names;
  connection.GetTableNames(names, true, false);
  return std::any_of(names.begin(), names.end(), [&](const String& n) { return SameText(n, name); });
}

bool ForeignKeyConstraintExists(TIBCConnection& connection, const String& constraintName,
                                TIBCTransaction* transaction) {
  return SelectFindsRow(connection,
                        u"select * from RDB$RELATION_CONSTRAINTS  where RDB$CONSTRAINT_NAME = '%s' and  "
                        u"RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'",
                        {constraintName}, transaction);
}

bool FunctionExists(TIBCConnection& connection, const String& functionName, TIBCTransaction* transaction) {
  return SelectFindsRow(connection, u"select * from RDB$FUNCTIONS   where RDB$FUNCTION_NAME = '%s'", {functionName},
                        transaction);
}

bool GeneratorExists(TIBCConnection& connection, const String& generatorName, TIBCTransaction* transaction) {
  return SelectFindsRow(connection, u"select * from RDB$GENERATORS  where RDB$GENERATOR_NAME = '%s'", {generatorName},
                        transaction);
}

bool ProcedureParameterExists(TIBCConnection& connection, const String& procedure, const String& parameter,
                              TIBCTransaction* transaction) {
  return SelectFindsRow(connection,
                        u"select * from RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME='%s' and "
                        u"RDB$PARAMETER_NAME='%s'",
                        {procedure, parameter}, transaction);
}

// ---------------------------------------------------------------- name lists

int GetRelationNames(TIBCConnection& connection, TStringList& list, bool tables, bool views, bool system,
                     const TMDBStringArray& ignore, TIBCTransaction* transaction) {
  String sql = u"select Trim(RDB$RELATION_NAME) from RDB$RELATIONS ";
  if (!tables) sql = AddWhereCondition(sql, u"RDB$VIEW_BLR is not null");
  if (!views) sql = AddWhereCondition(sql, u"RDB$VIEW_BLR is null");
  if (!system) sql = AddWhereCondition(sql, u"RDB$SYSTEM_FLAG = 0");
  if (!ignore.empty()) sql = AddWhereCondition(sql, u"not RDB$RELATION_NAME " + MakeInList(ignore));
  return FillNames(connection, list, sql, transaction);
}

int GetProcedureNames(TIBCConnection& connection, TStringList& list, const TMDBStringArray& ignore,
                      TIBCTransaction* transaction) {
  String sql = u"select Trim(RDB$PROCEDURE_NAME) from RDB$PROCEDURES ";
  if (!ignore.empty()) sql += u" where not RDB$PROCEDURE_NAME " + MakeInList(ignore);
  return FillNames(connection, list, sql, transaction);
}

int GetTriggerNames(TIBCConnection& connection, TStringList& list, bool databaseTriggers, bool system,
                    const TMDBStringArray& ignore, TIBCTransaction* transaction) {
  String clause;
  if (!ignore.empty()) clause = u"where not RDB$TRIGGER_NAME " + MakeInList(ignore);
  auto join = [&](const char16_t* condition) {
    clause += clause.empty() ? u"where " : u" and ";
    clause += condition;
  };
  if (!databaseTriggers) join(u"RDB$RELATION_NAME is not null");
  if (!system) join(u"coalesce(RDB$SYSTEM_FLAG,0)=0");
  return FillNames(connection, list, u"select Trim(RDB$TRIGGER_NAME) from RDB$TRIGGERS " + clause, transaction);
}

int GetIndexNames(TIBCConnection& connection, TStringList& list, bool active, bool inactive, bool system,
                  const String& tableName, const TMDBStringArray& ignore, TIBCTransaction* transaction) {
  const String table = Trim(tableName);
  if (!table.empty()) CheckObjectExists(connection, fbotTable, table, transaction);
  String sql = u"select Trim(RDB$INDEX_NAME) from RDB$INDICES ";
  if (!active) sql = AddWhereCondition(sql, u"coalesce(RDB$INDEX_INACTIVE,0) <> 0");
  if (!inactive) sql = AddWhereCondition(sql, u"RDB$INDEX_INACTIVE is distinct from 1");
  if (!system) {
    sql = AddWhereCondition(sql, u"not RDB$INDEX_NAME starting with 'RDB$'");
    sql = AddWhereCondition(sql, u"not RDB$INDEX_NAME starting with 'MON$'");
  }
  if (!table.empty()) sql = AddWhereCondition(sql, Format(u"RDB$RELATION_NAME = '%s'", {EscapeSqlLiteral(table)}));
  if (!ignore.empty()) sql = AddWhereCondition(sql, u"not RDB$INDEX_NAME " + MakeInList(ignore));
  return FillNames(connection, list, sql, transaction);
}

int GetGeneratorNames(TIBCConnection& connection, TStringList& list, bool system, TIBCTransaction* transaction) {
  String sql = u"select Trim(RDB$GENERATOR_NAME) from RDB$GENERATORS ";
  if (!system) sql = AddWhereCondition(sql, u"coalesce(RDB$SYSTEM_FLAG,0) = 0");
  return FillNames(connection, list, sql, transaction);
}

// ---------------------------------------------------------------- keys, columns, parameters

String GetTablePrimaryKeyIndex(TIBCConnection& connection, const String& table, TIBCTransaction* transaction) {
  CheckObjectExists(connection, fbotTable, table, transaction);
  Variant v = QueryValue(connection,
                         Format(u"select RDB$INDEX_NAME from RDB$RELATION_CONSTRAINTS where RDB$RELATION_NAME = '%s' "
                                u"and upper(RDB$CONSTRAINT_TYPE) = 'PRIMARY KEY' ",
                                {EscapeSqlLiteral(table)}),
                         0, transaction);
  return Trim(VarToStr(v));
}

String GetIndexFields(TIBCConnection& connection, const String& indexName, TIBCTransaction* transaction) {
  CheckObjectExists(connection, fbotIndex, indexName, transaction);
  TStringList names;
  QueryStrings(connection, names,
               Format(u"select RDB$FIELD_NAME from RDB$INDEX_SEGMENTS where RDB$INDEX_NAME ='%s'",
                      {EscapeSqlLiteral(indexName)}),
               transaction);
  String result;
  for (int i = 0; i < names.Count(); ++i) {
    if (i > 0) result += u";";
    result += Trim(names[i]);
  }
  return result;
}

String GetTablePrimaryKeyFields(TIBCConnection& connection, const String& table, TIBCTransaction* transaction) {
  String index = GetTablePrimaryKeyIndex(connection, table, transaction);
  return index.empty() ? String() : GetIndexFields(connection, index, transaction);
}

bool GetFieldInfo(TIBCConnection& connection, const String& table, const String& field, String& description,
                  String& computedSource, int& position, TIBCTransaction* transaction) {
  CheckObjectExists(connection, fbotColumn, MakeQualifiedName(table, field), transaction);
  Variant row = QueryValues(
      connection,
      u"select F.RDB$COMPUTED_SOURCE, RF.RDB$FIELD_POSITION + 1, RF.RDB$DESCRIPTION from RDB$RELATION_FIELDS RF "
      u"inner join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where trim(RF.RDB$FIELD_NAME) = "
      u":P_FIELD_NAME and trim(RF.RDB$RELATION_NAME) = :P_TABLE_NAME",
      {Variant(field), Variant(table)}, transaction);
  computedSource.clear();
  description.clear();
  position = 0;
  if (row.IsNull()) return false;
  const std::vector<Variant>& values = row.AsArray();
  computedSource = VarToStr(values[0]);
  position = values[1].IsNull() ? 0 : values[1].AsInteger();
  description = VarToStr(values[2]);
  return !computedSource.empty();
}

bool GetProcedureParameterDefault(TIBCConnection& connection, const String& procedure, const String& parameter,
                                  String& defaultSource, TIBCTransaction* transaction) {
  defaultSource.clear();
  if (!ProcedureParameterExists(connection, procedure, parameter, transaction))
    RaiseHelperErrorFmt(connection, U("Parametr procedury \"%s\".\"%s\" neexistuje"), {procedure, parameter});
  const char16_t* sql =
      FieldExists(connection, u"RDB$PROCEDURE_PARAMETERS", u"RDB$DEFAULT_SOURCE", transaction)
          ? u"select coalesce(PP.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) from RDB$PROCEDURE_PARAMETERS PP left "
            u"outer join RDB$FIELDS F on F.RDB$FIELD_NAME = PP.RDB$FIELD_SOURCE where PP.RDB$PROCEDURE_NAME='%s' and "
            u"PP.RDB$PARAMETER_NAME = '%s'"
          : u"select F.RDB$DEFAULT_SOURCE from RDB$PROCEDURE_PARAMETERS PP left outer join RDB$FIELDS F on "
            u"F.RDB$FIELD_NAME = PP.RDB$FIELD_SOURCE where PP.RDB$PROCEDURE_NAME='%s' and PP.RDB$PARAMETER_NAME = "
            u"'%s'";
  Variant v = QueryValue(connection, Format(sql, {EscapeSqlLiteral(procedure), EscapeSqlLiteral(parameter)}), 0,
                         transaction);
  defaultSource = Trim(VarToStr(v));
  return !defaultSource.empty();
}

bool ProcedureParameterHasDefault(TIBCConnection& connection, const String& procedure, const String& parameter,
                                  TIBCTransaction* transaction) {
  String ignored;
  return GetProcedureParameterDefault(connection, procedure, parameter, ignored, transaction);
}
