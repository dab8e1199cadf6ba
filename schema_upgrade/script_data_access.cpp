// The data-access classes as scripts see them: the connection with its properties and
// the toolkit's database operations (run in the connection's default transaction), the
// access layer's own connection operations, the transaction, and a query with its fields
// and parameters.
#include <map>
#include <type_traits>

#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"
#include "schema_upgrade/script_bindings.h"

namespace {

// The client's handle as the number scripts see: an integer in 64-bit programs, a pointer
// in 32-bit ones.
template <typename THandle>
int64_t HandleValue(THandle handle) {
  if constexpr (std::is_pointer_v<THandle>)
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
  else
    return static_cast<int64_t>(handle);
}

// ---------------------------------------------------------------- arguments

String Str(const TfsCall& c, size_t i) { return VarToStr(c.Args[i]); }
int Int(const TfsCall& c, size_t i) { return c.Args[i].AsInteger(); }
bool Bool(const TfsCall& c, size_t i) { return c.Args[i].AsBoolean(); }
TFBDBObjectType ObjectType(const TfsCall& c, size_t i) { return static_cast<TFBDBObjectType>(Int(c, i)); }

// "array of string": the names to ignore.
TMDBStringArray Names(const TfsCall& c, size_t i) {
  TMDBStringArray names;
  if (c.Args[i].VarType() == varArray)
    for (const Variant& v : c.Args[i].AsArray()) names.push_back(VarToStr(v));
  return names;
}

std::vector<Variant> Values(const TfsCall& c, size_t i) {
  return c.Args[i].VarType() == varArray ? c.Args[i].AsArray() : std::vector<Variant>();
}

// A TStrings argument: the script's own list, filled in place (a nil list gets nothing).
class TListArg {
 public:
  TListArg(const TfsCall& c, size_t i) : FList(static_cast<TStringList*>(c.ArgObjects[i])) {}
  TStringList& operator*() { return FList ? *FList : FSpare; }

 private:
  TStringList* FList;
  TStringList FSpare;
};

// ---------------------------------------------------------------- connection

TIBCConnection& Con(const TfsCall& c) { return *static_cast<TIBCConnection*>(c.Instance); }
// The transaction the toolkit's operations run in: the connection's default one.
TIBCTransaction* Tr(const TfsCall& c) { return Con(c).DefaultTransaction(); }

// The connection's own error number, kept for scripts that use it.
std::map<const TIBCConnection*, int>& LastErrors() {
  static std::map<const TIBCConnection*, int> errors;
  return errors;
}

void FillList(TStringList& list, const std::vector<String>& names) {
  list.BeginUpdate();
  list.Clear();
  for (const String& name : names) list.Add(name);
  list.EndUpdate();
}

// Runs a statement in the connection's default transaction, as the connection's own
// ExecSQL does; named values ("NAME", value, ...) fill its parameters.
Variant ExecWithNamedValues(TIBCConnection& connection, const String& sql, const std::vector<Variant>& pairs) {
  TIBCSQL statement(&connection, u"ScriptSQL");
  statement.SetSQL(sql);
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) statement.ParamByName(VarToStr(pairs[i])).SetValue(pairs[i + 1]);
  statement.Execute();
  return statement.FieldCount() > 0 ? statement.Fields(0).Value() : Variant::Null();
}

// "execute procedure NAME (:P0, ...)" over the given parameter names.
String ExecuteProcedureSQL(const String& name, const std::vector<String>& parameters) {
  String sql = u"execute procedure " + SqlIdentifier(name);
  for (size_t i = 0; i < parameters.size(); ++i) sql += (i == 0 ? u" (:" : u", :") + parameters[i];
  if (!parameters.empty()) sql += u")";
  return sql;
}

// The procedure's input parameters in declaration order.
std::vector<String> InputParameters(TIBCConnection& connection, const String& procedure) {
  TStringList names;
  QueryStrings(connection, names,
               u"select trim(RDB$PARAMETER_NAME) from RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME = :P and "
               u"RDB$PARAMETER_TYPE = 0 order by RDB$PARAMETER_NUMBER",
               connection.DefaultTransaction(), {Variant(StoredIdentifier(procedure))});
  std::vector<String> result;
  for (int i = 0; i < names.Count(); ++i) result.push_back(names[i]);
  return result;
}

void ExecProc(TIBCConnection& connection, const String& name, const std::vector<Variant>& values) {
  std::vector<String> positions;
  for (size_t i = 0; i < values.size(); ++i) positions.push_back(u"P" + IntToStr(static_cast<int>(i)));
  TIBCSQL statement(&connection, u"ScriptProc");
  statement.SetSQL(ExecuteProcedureSQL(name, positions));
  for (size_t i = 0; i < values.size(); ++i) statement.Params(static_cast<int>(i)).SetValue(values[i]);
  statement.Execute();
}

// Input parameters after the last one named are left out, so their defaults apply.
void ExecProcEx(TIBCConnection& connection, const String& name, const std::vector<Variant>& pairs) {
  std::vector<String> inputs = InputParameters(connection, name);
  size_t used = 0;
  for (size_t i = 0; i < inputs.size(); ++i)
    for (size_t k = 0; k + 1 < pairs.size(); k += 2)
      if (SameText(VarToStr(pairs[k]), inputs[i])) used = i + 1;
  inputs.resize(used);
  ExecWithNamedValues(connection, ExecuteProcedureSQL(name, inputs), pairs);
}

void GetFieldNames(TIBCConnection& connection, const String& table, TStringList& list) {
  QueryStrings(connection, list,
               u"select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T order by "
               u"RDB$FIELD_POSITION",
               connection.DefaultTransaction(), {Variant(StoredIdentifier(table))});
}

String PrimaryKeyConstraint(TIBCConnection& connection, const String& table, TIBCTransaction* transaction) {
  CheckObjectExists(connection, fbotTable, table, transaction);
  return Trim(VarToStr(QueryValue(connection,
                                  u"select RDB$CONSTRAINT_NAME from RDB$RELATION_CONSTRAINTS where RDB$RELATION_NAME "
                                  u"= :T and RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'",
                                  0, {Variant(table)}, transaction)));
}

using TMethod = void (*)(TfsCall&);
struct TMethodDef {
  const char16_t* Declaration;
  TMethod Run;
};

#define RUN +[](TfsCall & c)

const TMethodDef kConnectionMethods[] = {
    // The toolkit's operations.
    {u"function QueryValue(aSQL: string; FieldNo: integer): Variant",
     RUN { c.Result = QueryValue(Con(c), Str(c, 0), Int(c, 1), Tr(c)); }},
    {u"function ViewExists(ViewName: string): Boolean", RUN { c.Result = ViewExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function TableExists(TableName: string): Boolean", RUN { c.Result = TableExists(Con(c), Str(c, 0)); }},
    {u"function RelationExists(RelationName: string): Boolean",
     RUN { c.Result = RelationExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function FieldExists(TableName, FieldName: string): Boolean",
     RUN { c.Result = FieldExists(Con(c), Str(c, 0), Str(c, 1), Tr(c)); }},
    {u"function IndexExists(IndexName: string): Boolean", RUN { c.Result = IndexExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function ForeignKeyConstraintExists(RI: string): Boolean",
     RUN { c.Result = ForeignKeyConstraintExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function GeneratorExists(GenName: string): Boolean",
     RUN { c.Result = GeneratorExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function ProcedureExists(ProcName: string): Boolean",
     RUN { c.Result = ProcedureExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function FunctionExists(FunctionName: string): Boolean",
     RUN { c.Result = FunctionExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"function RoleExists(RoleName: string): Boolean", RUN { c.Result = RoleExists(Con(c), Str(c, 0), Tr(c)); }},
    {u"procedure AddField(TableName, FieldName, DataType, Description: string; Position: integer)",
     RUN { AddField(Con(c), Str(c, 0), Str(c, 1), Str(c, 2), Str(c, 3), Int(c, 4), Tr(c)); }},
    {u"procedure AlterComputedField(TableName, FieldName, NewSource: string)",
     RUN { AlterComputedField(Con(c), Str(c, 0), Str(c, 1), Str(c, 2), Tr(c)); }},
    {u"procedure AddDomain(sDomainName, sDataType, sDesc: string)",
     RUN { CreateDomain(Con(c), Str(c, 0), Str(c, 1), Str(c, 2), Tr(c)); }},
    {u"procedure CreateField(TableName, FieldName, DataType, Desc: string; Position: integer)",
     RUN { AddField(Con(c), Str(c, 0), Str(c, 1), Str(c, 2), Str(c, 3), Int(c, 4), Tr(c)); }},
    {u"procedure CreateDomain(DomainName, DataType, Description: string)",
     RUN { CreateDomain(Con(c), Str(c, 0), Str(c, 1), Str(c, 2), Tr(c)); }},
    {u"procedure CreateGenerator(GenName: string; Value: integer; Description: string)",
     RUN { CreateGenerator(Con(c), Str(c, 0), static_cast<int64_t>(Int(c, 1)), Str(c, 2), Tr(c)); }},
    {u"procedure CreateIndex(const AIndexName, ATableName, AColumns: string; ADescription: string = ''; "
     u"AUnique: Boolean = False; ADescending: Boolean = False)",
     RUN { CreateIndex(Con(c), Str(c, 0), Str(c, 1), Str(c, 2), Str(c, 3), Bool(c, 4), Bool(c, 5), Tr(c)); }},
    {u"procedure CreateRole(ARoleName: string; ADescription: string = '')",
     RUN { CreateRole(Con(c), Str(c, 0), Str(c, 1), Tr(c)); }},
    {u"procedure DropDomain(ADomainName: string)", RUN { DropDomain(Con(c), Str(c, 0), Tr(c)); }},
    {u"procedure DropField(ATableName, AFieldName: string)", RUN { DropField(Con(c), Str(c, 0), Str(c, 1), Tr(c)); }},
    {u"function GetIndexNames(AList: TStrings; AActive, AInactive, ASystem: Boolean; ATableName: string; "
     u"AIgnore: array of string): integer",
     RUN {
       TListArg list(c, 0);
       c.Result = GetIndexNames(Con(c), *list, Bool(c, 1), Bool(c, 2), Bool(c, 3), Str(c, 4), Names(c, 5), Tr(c));
     }},
    {u"function GetProcedureNames(AList: TStrings; AIgnore: array of string): integer",
     RUN {
       TListArg list(c, 0);
       c.Result = GetProcedureNames(Con(c), *list, Names(c, 1), Tr(c));
     }},
    {u"function GetRelationNames(AList: TStrings; ATables, AViews, ASystem: Boolean; AIgnore: array of string): "
     u"integer",
     RUN {
       TListArg list(c, 0);
       c.Result = GetRelationNames(Con(c), *list, Bool(c, 1), Bool(c, 2), Bool(c, 3), Names(c, 4), Tr(c));
     }},
    {u"function IsFirebirdConnect: Boolean", RUN { c.Result = IsFirebirdConnect(Con(c)); }},
    {u"function GetTablePrimaryKeyConstraint(TableName: string): string",
     RUN { c.Result = PrimaryKeyConstraint(Con(c), Str(c, 0), Tr(c)); }},
    {u"function GetTablePrimaryKeyIndex(TableName: string): string",
     RUN { c.Result = GetTablePrimaryKeyIndex(Con(c), Str(c, 0), Tr(c)); }},
    {u"function GetPrivileges(const UserName, ObjectName: string; UserType, ObjectType: integer): integer",
     RUN {
       c.Result = GetPrivileges(Con(c), Str(c, 0), Str(c, 1), ObjectType(c, 2), ObjectType(c, 3), Tr(c)).ToInteger();
     }},
    {u"function GrantPrivileges(const AUserName, AObjectName: string; AUserType, AObjectType, APrivileges: "
     u"integer): integer",
     RUN {
       c.Result = GrantPrivileges(Con(c), Str(c, 0), Str(c, 1), ObjectType(c, 2), ObjectType(c, 3),
                                  TFBDBPrivileges::FromInteger(Int(c, 4)), Tr(c))
                      .ToInteger();
     }},
    {u"procedure RevokeAllPrivileges(const AUserName, AObjectName: string; AUserType, AObjectType: "
     u"TFBDBObjectType)",
     RUN { RevokeAllPrivileges(Con(c), Str(c, 0), Str(c, 1), ObjectType(c, 2), ObjectType(c, 3), Tr(c)); }},
    {u"procedure SetPrivileges(const AUserName, AObjectName: string; AUserType, AObjectType, APrivileges: integer)",
     RUN {
       SetPrivileges(Con(c), Str(c, 0), Str(c, 1), ObjectType(c, 2), ObjectType(c, 3),
                     TFBDBPrivileges::FromInteger(Int(c, 4)), Tr(c));
     }},
    {u"function GetServerTime: TDatetime", RUN { c.Result = Variant::FromDateTime(GetServerTime(Con(c))); }},
    {u"procedure GetGeneratorNames(List: TStrings)",
     RUN {
       TListArg list(c, 0);
       GetGeneratorNames(Con(c), *list, false);
     }},
    // The access layer's own connection operations.
    {u"procedure GetTableNames(TableNames: TStrings; WithSystem: Boolean)",
     RUN {
       TListArg list(c, 0);
       std::vector<String> names;
       Con(c).GetTableNames(names, Bool(c, 1));
       FillList(*list, names);
     }},
    {u"procedure GetFieldNames(TableName: string; FieldNames: TStrings)",
     RUN {
       TListArg list(c, 1);
       GetFieldNames(Con(c), Str(c, 0), *list);
     }},
    {u"procedure ExecProc(Name: string; const Params: array of variant)",
     RUN { ExecProc(Con(c), Str(c, 0), Values(c, 1)); }},
    {u"function ExecSQLEx(Text: string; const Params: array of variant): variant",
     RUN { c.Result = ExecWithNamedValues(Con(c), Str(c, 0), Values(c, 1)); }},
    {u"procedure ExecProcEx(Name: string; const Params: array of variant)",
     RUN { ExecProcEx(Con(c), Str(c, 0), Values(c, 1)); }},
    {u"procedure CommitRetaining", RUN { Con(c).ActiveDefaultTransaction().CommitRetaining(); }},
    {u"procedure RollbackRetaining", RUN { Con(c).ActiveDefaultTransaction().RollbackRetaining(); }},
    {u"procedure CreateDatabase", RUN { Con(c).CreateDatabase(); }},
    {u"procedure DropDatabase", RUN { Con(c).DropDatabase(); }},
    {u"procedure Open", RUN { Con(c).Connect(); }},
    {u"procedure Close", RUN { Con(c).Disconnect(); }},
};

void RegisterConnection(TfsScript& library) {
  TfsClass* cls = library.AddClass(u"TIBCConnection", u"TComponent");
  auto version = [](uint16_t (*part)(TIBCConnection&)) {
    return [part](TfsCall& c) { c.Result = static_cast<int>(part(Con(c))); };
  };
  cls->AddProperty(u"ServerMajorVersion", u"Integer", version(ServerMajorVersion));
  cls->AddProperty(u"ServerMinorVersion", u"Integer", version(ServerMinorVersion));
  cls->AddProperty(u"ServerBuild", u"Integer", version(ServerBuild));
  cls->AddProperty(u"ServerRelease", u"Integer", version(ServerRelease));
  cls->AddProperty(u"Handle", u"Pointer",
                   [](TfsCall& c) { c.Result = HandleValue(*Con(c).HandlePtr()); });
  cls->AddProperty(u"IsReadOnly", u"Boolean", [](TfsCall& c) { c.Result = Con(c).ReadOnly(); });
  cls->AddProperty(u"DBSQLDialect", u"Integer", [](TfsCall& c) { c.Result = Con(c).DatabaseSQLDialect(); });
  cls->AddProperty(u"LastError", u"Integer", [](TfsCall& c) { c.Result = LastErrors()[&Con(c)]; },
                   [](TfsCall& c) { LastErrors()[&Con(c)] = Int(c, 0); });
  cls->AddProperty(u"Connected", u"Boolean", [](TfsCall& c) { c.Result = Con(c).Connected(); },
                   [](TfsCall& c) { Con(c).SetConnected(Bool(c, 0)); });
  cls->AddProperty(u"Name", u"string", [](TfsCall& c) { c.Result = Con(c).Name; });
  for (const TMethodDef& m : kConnectionMethods) cls->AddMethod(m.Declaration, m.Run);
}

// ---------------------------------------------------------------- transaction

TIBCTransaction& Trans(const TfsCall& c) { return *static_cast<TIBCTransaction*>(c.Instance); }

void RegisterTransaction(TfsScript& library) {
  TfsClass* cls = library.AddClass(u"TIBCTransaction", u"TComponent");
  cls->AddProperty(u"Active", u"Boolean", [](TfsCall& c) { c.Result = Trans(c).Active(); });
  cls->AddProperty(u"Name", u"string", [](TfsCall& c) { c.Result = Trans(c).Name; });
  cls->AddMethod(u"procedure StartTransaction", [](TfsCall& c) { Trans(c).StartTransaction(); });
  cls->AddMethod(u"procedure Commit", [](TfsCall& c) { Trans(c).Commit(); });
  cls->AddMethod(u"procedure Rollback", [](TfsCall& c) { Trans(c).Rollback(); });
  cls->AddMethod(u"procedure CommitRetaining", [](TfsCall& c) { Trans(c).CommitRetaining(); });
  cls->AddMethod(u"procedure RollbackRetaining", [](TfsCall& c) { Trans(c).RollbackRetaining(); });
}

// ---------------------------------------------------------------- query, fields, parameters

TIBCQuery& Query(const TfsCall& c) { return *static_cast<TIBCQuery*>(c.Instance); }

// The query's text as a list the script edits in place (SQL.Text := ..., SQL.Add(...)). It
// goes to the query before anything runs; a text the host set shows in it on next reading.
struct TQueryText {
  TStringList Lines;
  String QueryText;  // the query's text when Lines last matched it
  String LinesText;  // Lines.Text() at that moment
};

std::map<const TIBCQuery*, TQueryText>& QueryTexts() {
  static std::map<const TIBCQuery*, TQueryText> texts;
  return texts;
}

TStringList& QueryLines(TIBCQuery& query) {
  TQueryText& t = QueryTexts()[&query];
  if (query.SQL() != t.QueryText) {
    t.Lines.SetText(query.SQL());
    t.QueryText = query.SQL();
    t.LinesText = t.Lines.Text();
  }
  return t.Lines;
}

// The script's edits of the text reach the query.
TIBCQuery& Synced(TIBCQuery& query) {
  auto it = QueryTexts().find(&query);
  if (it != QueryTexts().end() && it->second.Lines.Text() != it->second.LinesText) {
    TQueryText& t = it->second;
    query.SetSQL(t.Lines.Text());
    t.QueryText = query.SQL();
    t.LinesText = t.Lines.Text();
  }
  return query;
}

TIBCField& Field(const TfsCall& c) { return *static_cast<TIBCField*>(c.Instance); }
TIBCParam& Param(const TfsCall& c) { return *static_cast<TIBCParam*>(c.Instance); }

void RegisterField(TfsScript& library) {
  TfsClass* cls = library.AddClass(u"TField", u"TComponent");
  cls->AddProperty(u"FieldName", u"string", [](TfsCall& c) { c.Result = Field(c).FieldName(); });
  cls->AddProperty(u"Value", u"Variant", [](TfsCall& c) { c.Result = Field(c).Value(); });
  cls->AddProperty(u"IsNull", u"Boolean", [](TfsCall& c) { c.Result = Field(c).IsNull(); });
  cls->AddProperty(u"AsString", u"string", [](TfsCall& c) { c.Result = Field(c).AsString(); });
  cls->AddProperty(u"AsInteger", u"Integer", [](TfsCall& c) { c.Result = Field(c).AsInteger(); });
  cls->AddProperty(u"AsLargeInt", u"Int64", [](TfsCall& c) { c.Result = Field(c).AsLargeInt(); });
  cls->AddProperty(u"AsFloat", u"Double", [](TfsCall& c) { c.Result = Field(c).AsFloat(); });
  cls->AddProperty(u"AsDateTime", u"TDateTime",
                   [](TfsCall& c) { c.Result = Variant::FromDateTime(Field(c).AsDateTime()); });
  cls->AddProperty(u"AsBoolean", u"Boolean", [](TfsCall& c) { c.Result = Field(c).AsBoolean(); });
}

void RegisterParam(TfsScript& library) {
  TfsClass* cls = library.AddClass(u"TIBCParam", u"TPersistent");
  cls->AddProperty(u"Name", u"string", [](TfsCall& c) { c.Result = Param(c).Name(); });
  cls->AddProperty(u"IsNull", u"Boolean", [](TfsCall& c) { c.Result = Param(c).IsNull(); });
  auto set = [](TfsCall& c) { Param(c).SetValue(c.Args[0]); };
  cls->AddProperty(u"Value", u"Variant", [](TfsCall& c) { c.Result = Param(c).Value(); }, set);
  cls->AddProperty(u"AsString", u"string", [](TfsCall& c) { c.Result = VarToStr(Param(c).Value()); }, set);
  cls->AddProperty(u"AsInteger", u"Integer", [](TfsCall& c) { c.Result = Param(c).Value().AsInteger(); }, set);
  cls->AddProperty(u"AsFloat", u"Double", [](TfsCall& c) { c.Result = Param(c).Value().AsDouble(); }, set);
  cls->AddProperty(u"AsDateTime", u"TDateTime",
                   [](TfsCall& c) { c.Result = Variant::FromDateTime(Param(c).Value().AsDateTime()); },
                   [](TfsCall& c) { Param(c).SetAsDateTime(c.Args[0].AsDateTime()); });
  cls->AddMethod(u"procedure Clear", [](TfsCall& c) { Param(c).Clear(); });
}

void RegisterQuery(TfsScript& library) {
  TfsClass* fieldClass = library.FindClass(u"TField");
  TfsClass* paramClass = library.FindClass(u"TIBCParam");
  TfsClass* listClass = library.FindClass(u"TStringList");
  TfsClass* dataSet = library.AddClass(u"TCustomDADataSet", u"TComponent");
  auto lines = [listClass](TfsCall& c) { c.SetResultObject(&QueryLines(Query(c)), listClass); };
  dataSet->AddProperty(u"SQL", u"TStrings", lines);
  dataSet->AddProperty(u"Active", u"Boolean", [](TfsCall& c) { c.Result = Query(c).Active(); },
                       [](TfsCall& c) { Bool(c, 0) ? Synced(Query(c)).Open() : Query(c).Close(); });
  dataSet->AddProperty(u"Eof", u"Boolean", [](TfsCall& c) { c.Result = Query(c).Eof(); });
  dataSet->AddProperty(u"RecordCount", u"Integer", [](TfsCall& c) { c.Result = Query(c).RecordCount(); });
  dataSet->AddProperty(u"FieldCount", u"Integer", [](TfsCall& c) { c.Result = Query(c).FieldCount(); });
  dataSet->AddProperty(u"ParamCount", u"Integer", [](TfsCall& c) { c.Result = Synced(Query(c)).ParamCount(); });
  dataSet->AddProperty(u"RowsAffected", u"Integer",
                       [](TfsCall& c) { c.Result = static_cast<int>(Query(c).RowsAffected()); });
  dataSet->AddIndexProperty(u"Fields", u"Integer", u"TField", [fieldClass](TfsCall& c) {
    c.SetResultObject(&Query(c).Fields(Int(c, 0)), fieldClass);
  });
  dataSet->AddIndexProperty(u"Params", u"Integer", u"TIBCParam", [paramClass](TfsCall& c) {
    c.SetResultObject(&Synced(Query(c)).Params(Int(c, 0)), paramClass);
  });
  dataSet->AddIndexProperty(
      u"FieldValues", u"string", u"Variant", [](TfsCall& c) { c.Result = Query(c).FieldByName(Str(c, 0)).Value(); },
      nullptr, true);
  dataSet->AddMethod(u"procedure Open", [](TfsCall& c) { Synced(Query(c)).Open(); });
  dataSet->AddMethod(u"procedure Close", [](TfsCall& c) { Query(c).Close(); });
  dataSet->AddMethod(u"procedure Next", [](TfsCall& c) { Query(c).Next(); });
  dataSet->AddMethod(u"procedure ExecSQL", [](TfsCall& c) { Synced(Query(c)).ExecSQL(); });
  dataSet->AddMethod(u"procedure Execute", [](TfsCall& c) { Synced(Query(c)).Execute(); });
  dataSet->AddMethod(u"procedure Prepare", [](TfsCall& c) { Synced(Query(c)).Prepare(); });
  dataSet->AddMethod(u"procedure UnPrepare", [](TfsCall& c) { Query(c).UnPrepare(); });
  dataSet->AddMethod(u"function FieldByName(const FieldName: string): TField", [fieldClass](TfsCall& c) {
    c.SetResultObject(&Query(c).FieldByName(Str(c, 0)), fieldClass);
  });
  dataSet->AddMethod(u"function FindField(const FieldName: string): TField", [fieldClass](TfsCall& c) {
    TIBCField* field = Query(c).FindField(Str(c, 0));
    c.SetResultObject(field, field ? fieldClass : nullptr);
  });
  dataSet->AddMethod(u"function ParamByName(const Value: string): TIBCParam", [paramClass](TfsCall& c) {
    c.SetResultObject(&Synced(Query(c)).ParamByName(Str(c, 0)), paramClass);
  });
  library.AddClass(u"TCustomIBCDataSet", u"TCustomDADataSet");
  TfsClass* query = library.AddClass(u"TIBCQuery", u"TCustomIBCDataSet");
  query->AddProperty(u"SelectSQL", u"TStrings", lines);
}

}  // namespace

void RegisterDataAccessClasses(TfsScript& library) {
  RegisterConnection(library);
  RegisterTransaction(library);
  RegisterField(library);
  RegisterParam(library);
  RegisterQuery(library);
  library.AddEnum(u"TIBCProtocol", u"TCP, NetBEUI, SPX");
  library.AddEnum(u"TGeneratorMode", u"gmInsert, gmPost");
  library.AddEnum(u"TLockMode", u"lmNone, lmLockImmediate, lmLockDelayed");
}
