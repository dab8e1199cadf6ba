// TMIBDACBatchMove: one table copied into another, record by record with events, or in
// blocks of many rows when no event needs to see each record.
#include "db_toolkit/move/UMIBDACBatchMove.h"

#include <algorithm>

#include "rtl/scope_guard.h"

namespace {

const char16_t* const kCancelled = u"Stornováno uživatelem";

// The exact decimal text of a NUMERIC: the stored integer and its (negative) scale.
String ScaledText(int64_t value, int scale) {
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  String digits = UIntToStr(magnitude);
  const size_t decimals = static_cast<size_t>(-scale);
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), u'0');
  digits.insert(digits.size() - decimals, 1, u'.');
  return negative ? u"-" + digits : digits;
}

// A server error about a value its target cannot hold: a conversion, not a constraint.
bool IsValueError(const Exception& e) {
  const auto* error = dynamic_cast<const EIBCError*>(&e);
  if (!error) return false;
  switch (error->ErrorCode) {
    case 335544321:  // arithmetic exception, numeric overflow, or string truncation
    case 335544565:  // cannot transliterate character between character sets
    case 335544569:  // Dynamic SQL Error (a conversion found as the value is bound)
    case 335544849:  // malformed string
      return true;
    default:
      return false;
  }
}

// Whether two key field lists ("A;B") name the same fields, in any order.
bool SameKeyFields(const String& a, const String& b) {
  auto split = [](const String& text) {
    std::vector<String> fields;
    for (size_t from = 0; from <= text.size();) {
      const size_t end = std::min(text.find(u';', from), text.size());
      fields.push_back(Trim(StringView(text).substr(from, end - from)));
      from = end + 1;
    }
    std::sort(fields.begin(), fields.end());
    return fields;
  };
  return split(a) == split(b);
}

// The field of that name: the exact spelling first, then without letter case.
TIBCField* FindSourceField(TIBCQuery& query, const String& name) {
  for (int i = 0; i < query.FieldCount(); ++i)
    if (query.Fields(i).FieldName() == name) return &query.Fields(i);
  return query.FindField(name);
}

}  // namespace

// ---------------------------------------------------------------- TMIBDACMoveDatabaseOptions

void TMIBDACMoveDatabaseOptions::Assign(const TMIBDACMoveDatabaseOptions& other) {
  if (&other == this) return;
  DeleteOldDatabase = other.DeleteOldDatabase;
  DisableTriggers = other.DisableTriggers;
  EmptyDestTables = other.EmptyDestTables;
  MoveGenerators = other.MoveGenerators;
  MoveRolePrivileges = other.MoveRolePrivileges;
  CreateMissingGenerators = other.CreateMissingGenerators;
  FIgnoreGenerators.Assign(other.FIgnoreGenerators);
  FIgnoreTables.Assign(other.FIgnoreTables);
  FIgnoreFields.Assign(other.FIgnoreFields);
}

int TMIBDACMoveDatabaseOptions::GetIgnoreFieldsForTable(const String& table, TStringList& fields) const {
  fields.Clear();
  for (int i = 0; i < FIgnoreFields.Count(); ++i) {
    String entryTable, entryField;
    if (!SplitQualifiedName(FIgnoreFields[i], entryTable, entryField, false)) continue;
    if (entryTable == table) fields.Add(entryField);
  }
  return fields.Count();
}

TMDBStringArray TMIBDACMoveDatabaseOptions::GetIgnoreFieldsForTable(const String& table) const {
  TStringList list;
  GetIgnoreFieldsForTable(table, list);
  TMDBStringArray result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

void TMIBDACMoveDatabaseOptions::CreateTableOrderList(TIBCConnection& connection) {
  CreateTableOrderList(connection, FIgnoreTables, FTableList);
}

void TMIBDACMoveDatabaseOptions::CreateTableOrderList(TIBCConnection& connection, const TStringList& ignore,
                                                      TStringList& order) {
  order.Clear();
  TStringList pairs;
  QueryStrings(connection, pairs,
               u"select Trim(RELC1.RDB$RELATION_NAME)||'='||Trim(RELC2.RDB$RELATION_NAME) as C_RELFROMTO from "
               u"RDB$REF_CONSTRAINTS REFC, RDB$RELATION_CONSTRAINTS RELC1,RDB$RELATION_CONSTRAINTS RELC2 where "
               u"RELC1.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' and REFC.RDB$CONST_NAME_UQ = RELC2.RDB$CONSTRAINT_NAME and "
               u"REFC.RDB$CONSTRAINT_NAME = RELC1.RDB$CONSTRAINT_NAME and (RELC2.RDB$CONSTRAINT_TYPE = 'UNIQUE' or  "
               u"RELC2.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY')group by C_RELFROMTO order by C_RELFROMTO");
  auto ignored = [&ignore](const String& table) { return ignore.IndexOf(table) >= 0; };
  auto add = [&](const String& table) {
    const String name = Trim(table);
    if (!ignored(name) && order.IndexOf(name) < 0) order.Add(name);
  };

  // Every referenced table once, in order of first appearance.
  for (int i = 0; i < pairs.Count(); ++i) add(pairs.ValueFromIndex(i));

  // Repair passes: a referenced table moves in front of the first table that refers to it.
  for (int pass = 0; pass < 50; ++pass) {
    bool moved = false;
    for (int i = 0; i < pairs.Count() && !moved; ++i) {
      const int from = order.IndexOf(Trim(pairs.Names(i)));
      const int to = order.IndexOf(Trim(pairs.ValueFromIndex(i)));
      if (from >= 0 && to >= 0 && from < to) {
        order.Move(to, from);
        moved = true;
      }
    }
    if (!moved) break;
  }

  TStringList tables;
  GetRelationNames(connection, tables, true, false, false);
  for (int i = 0; i < tables.Count(); ++i) add(tables[i]);
}

// ---------------------------------------------------------------- TMIBDACBatchMove

TMIBDACBatchMove::TMIBDACBatchMove(String name)
    : FName(std::move(name)),
      FSourceQuery(std::make_unique<TIBCQuery>(nullptr, FName + u"_SrcQuery")),
      FDestSQL(std::make_unique<TIBCSQL>(nullptr, FName + u"_DstQuery")),
      FMoveDatabaseOptions(std::make_unique<TMIBDACMoveDatabaseOptions>()),
      FErrorFieldNames(std::make_unique<TStringList>()) {
  // Nothing is committed behind the move's back: CommitDest and the caller decide.
  FSourceQuery->AutoCommit = false;
  FDestSQL->AutoCommit = false;
  FOptions = {mdoIgnoreMissingDestParamsWithDefaultValue};
}

TMIBDACBatchMove::~TMIBDACBatchMove() { ResetMove(); }

void TMIBDACBatchMove::SetSourceConnection(TIBCConnection* connection) {
  FSourceQuery->SetTransaction(nullptr);
  FSourceQuery->SetConnection(connection);
}

void TMIBDACBatchMove::SetDestConnection(TIBCConnection* connection) {
  FDestSQL->SetTransaction(nullptr);
  FDestSQL->SetConnection(connection);
}

TIBCTransaction* TMIBDACBatchMove::SourceTransaction() const {
  if (FSourceQuery->Transaction()) return FSourceQuery->Transaction();
  return SourceConnection() ? &SourceConnection()->ActiveDefaultTransaction() : nullptr;
}

TIBCTransaction* TMIBDACBatchMove::DestTransaction() const {
  if (FDestSQL->Transaction()) return FDestSQL->Transaction();
  return DestConnection() ? &DestConnection()->ActiveDefaultTransaction() : nullptr;
}

void TMIBDACBatchMove::SetOptions(TMIBDACMoveDataOptions options) {
  if (FMoveState != mdsReady) RaiseMoveError(Format(u"Nelze nastavit vlastnost \"%s\"", {String(u"Options")}));
  FOptions = options;
}

void TMIBDACBatchMove::SetErrorFieldNames(const TStringList* names) {
  if (names)
    FErrorFieldNames->Assign(*names);
  else
    FErrorFieldNames->Clear();
}

void TMIBDACBatchMove::RaiseMoveError(const String& message) const {
  throw Exception(Format(u"%s:\r\n%s", {FName, message}));
}

void TMIBDACBatchMove::Message(const String& text) {
  if (OnDBMoveMessage) OnDBMoveMessage(*this, text);
}

// ---------------------------------------------------------------- checks

void TMIBDACBatchMove::CheckSource() {
  if (!SourceConnection()) RaiseMoveError(u"Zdrojová databáze není přiřazena");
  if (!SourceTransaction()) RaiseMoveError(u"Zdrojová transakce není přiřazena");
}

String TMIBDACBatchMove::SchemaDifference(const String& what, bool onlyInDest, const String& object,
                                          const String& ignoreList) const {
  const String source = SourceConnection() ? SourceConnection()->Database : String();
  const String dest = DestConnection() ? DestConnection()->Database : String();
  return Format(u"%s má jen %s databáze %s, %s databázi %s chybí. Převeďte nejprve zdrojovou databázi na schéma "
                u"cílové (aktualizačním skriptem nové verze), nebo %s vynechte (%s).",
                {what, String(onlyInDest ? u"cílová" : u"zdrojová"), onlyInDest ? dest : source,
                 String(onlyInDest ? u"ve zdrojové" : u"v cílové"), onlyInDest ? source : dest, object, ignoreList});
}

void TMIBDACBatchMove::CheckSourceTable(const String& table) {
  CheckSource();
  if (RelationExists(*SourceConnection(), table)) return;
  String message = Format(u"Zdrojová relace \"%s\" neexistuje", {table});
  // A table the new release added: the source is the older schema.
  if (DestConnection() && DestConnection()->Connected() && RelationExists(*DestConnection(), table))
    message += u"\r\n" + SchemaDifference(u"Tabulku " + table, true, u"tabulku", u"IgnoreTables");
  RaiseMoveError(message);
}

String TMIBDACBatchMove::ColumnsMissingInSource(const String& table, const TStringList& fields) {
  TStringList present;
  QueryStrings(*SourceConnection(), present,
               u"select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = ?", SourceTransaction(),
               {Variant(table)});
  String text;
  for (int i = 0; i < fields.Count(); ++i) {
    bool found = false;
    for (int j = 0; j < present.Count() && !found; ++j) found = present[j] == fields[i];
    if (found) continue;
    text += u"\r\n" + SchemaDifference(u"Sloupec " + MakeQualifiedName(table, fields[i]), true, u"sloupec",
                                        u"IgnoreFields");
  }
  return text;
}

void TMIBDACBatchMove::CheckDestination() {
  if (!DestConnection()) RaiseMoveError(u"Cílová databáze není přiřazena");
  if (!DestTransaction()) RaiseMoveError(u"Cílová transakce není přiřazena");
}

void TMIBDACBatchMove::CheckDestTable(const String& table) {
  CheckDestination();
  if (!RelationExists(*DestConnection(), table)) RaiseMoveError(Format(u"Cílová relace \"%s\" neexistuje", {table}));
}

// ---------------------------------------------------------------- preparing

void TMIBDACBatchMove::RemoveIgnoredFields(TStringList& fields, const TMDBStringArray& ignore) {
  for (const String& name : ignore) {
    const int index = fields.IndexOf(name);
    if (index < 0) RaiseMoveError(Format(u"Atribut %s není v seznamu", {name}));
    fields.Delete(index);
  }
}

void TMIBDACBatchMove::PrepareSourceSQL(const String& sql) {
  const TMIBDACMoveDataState previous = FMoveState;
  FMoveState = mdsPreparing;
  TFinally restore([&] { FMoveState = previous; });
  FSourceQuery->Close();
  FSourceQuery->SetSQL(sql);
  FSourceQuery->Prepare();
  FSourceQuery->Open();
}

void TMIBDACBatchMove::PrepareDestSQL(const String& sql) {
  const TMIBDACMoveDataState previous = FMoveState;
  FMoveState = mdsPreparing;
  TFinally restore([&] { FMoveState = previous; });
  FDestSQL->UnPrepare();
  // An empty text first: values of an earlier table's parameters must not carry over.
  FDestSQL->SetSQL(String());
  FDestSQL->SetSQL(sql);
  FDestSQL->Prepare();
}

TSQLKind TMIBDACBatchMove::GetDestSQLKind() const { return TMIBDACSQLGen::GetSQLKind(FDestSQL->SQL()); }

String TMIBDACBatchMove::GetDestProcName() const {
  // The third token: execute, procedure, the name. A delimited name runs to its closing
  // quote (the token rules stop at a double quote); a plain one is stored upper-case.
  const String& text = FDestSQL->SQL();
  int position = 1;
  TMIBDACSQLGen::GetSQLToken(text, position);
  TMIBDACSQLGen::GetSQLToken(text, position);
  TMIBDACSQLGen::SkipCommentsAndBlanks(text, static_cast<int>(text.size()), position);
  if (position >= 1 && position <= static_cast<int>(text.size()) && text[position - 1] == u'"') {
    String name;
    for (size_t i = static_cast<size_t>(position); i < text.size(); ++i) {
      if (text[i] == u'"') {
        if (i + 1 < text.size() && text[i + 1] == u'"') {
          name += u'"';
          ++i;
          continue;
        }
        break;
      }
      name += text[i];
    }
    return name;
  }
  return UpperCase(TMIBDACSQLGen::GetSQLToken(text, position));
}

void TMIBDACBatchMove::MapFields() {
  FSourceFields.clear();
  FDestFields.clear();
  try {
    const int count = FDestSQL->ParamCount();
    FSourceFields.assign(static_cast<size_t>(count), nullptr);
    FDestFields.assign(static_cast<size_t>(count), nullptr);
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
      TIBCParam& param = FDestSQL->Params(i);
      FDestFields[used] = &param;
      if (TIBCField* field = FindSourceField(*FSourceQuery, param.Name())) {
        FSourceFields[used++] = field;
        continue;
      }
      if (FOptions.Contains(mdoIgnoreMissingDestFields)) continue;
      if (FOptions.Contains(mdoIgnoreMissingDestParamsWithDefaultValue) && GetDestSQLKind() == skExecuteProc &&
          ProcedureParameterHasDefault(*DestConnection(), GetDestProcName(), param.Name(), DestTransaction()))
        continue;
      RaiseMoveError(Format(u"Zdrojový atribut \"%s\" neexistuje", {param.Name()}));
    }
    FSourceFields.resize(used);
    FDestFields.resize(used);
    for (size_t i = 0; i < used; ++i) FDestFields[i]->SetDataType(FSourceFields[i]->DataType());
  } catch (const Exception& e) {
    FSourceFields.clear();
    FDestFields.clear();
    RaiseMoveError(e.Message());
  }
}

void TMIBDACBatchMove::SetErrorFieldNamesText(const String& text) {
  FErrorFieldNames->Clear();
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find(u';', from);
    if (end == String::npos) end = text.size();
    const String part = Trim(StringView(text).substr(from, end - from));
    if (!part.empty()) FErrorFieldNames->Add(part);
    from = end + 1;
  }
}

String TMIBDACBatchMove::GetErrorFieldValues() {
  String result;
  for (int i = 0; i < FErrorFieldNames->Count(); ++i) {
    const String& name = (*FErrorFieldNames)[i];
    if (i > 0) result += u";";
    if (TIBCField* field = FSourceQuery->FindField(name))
      result += Format(u"%s=%s", {name, field->AsString()});
    else
      result += u"Field " + name + u" not found";
  }
  return result;
}

void TMIBDACBatchMove::ResetMove() noexcept {
  FSourceQuery->Close();
  FSourceQuery->UnPrepare();
  FDestSQL->UnPrepare();
  FSourceFields.clear();
  FDestFields.clear();
  FMoveState = mdsReady;
}

// ---------------------------------------------------------------- operations

int64_t TMIBDACBatchMove::MoveTableToTable(const String& ATableName, bool AEmptyDestTable) {
  return MoveTableToTable(ATableName, String(), String(), FMoveDatabaseOptions->GetIgnoreFieldsForTable(ATableName),
                          AEmptyDestTable);
}

int64_t TMIBDACBatchMove::MoveTableToTable(const String& ASrcTable, const String& ADestTable,
                                          const String& AWhereClause, const TMDBStringArray& AIgnoreFields,
                                          bool AEmptyDestTable) {
  const String destTable = ADestTable.empty() ? ASrcTable : ADestTable;
  CheckSourceTable(ASrcTable);
  CheckDestTable(destTable);
  FCurrentErrDesc = Format(u"Převod tabulky %s->%s", {ASrcTable, destTable});
  bool clearErrorFields = false;
  TFinally finally([&] {
    ResetMove();
    FBuiltDestStatement = false;
    FDestTable.clear();
    if (clearErrorFields) FErrorFieldNames->Clear();
    FCurrentErrDesc.clear();
  });
  FLastResult = TTableMoveResult();
  FLastResult.Table = destTable;

  TStringList fields;
  TMIBDACSQLGen::GetWriteableFields(*DestConnection(), DestTransaction(), destTable, fields);
  RemoveIgnoredFields(fields, AIgnoreFields);
  // Names go into the statements delimited, so none can change what they do.
  TStringList columns;
  for (int i = 0; i < fields.Count(); ++i) columns.Add(QuoteIdentifier(fields[i]));

  try {
    PrepareSourceSQL(TMIBDACSQLGen::GetTableSelectSQL(QuoteIdentifier(ASrcTable), columns, AWhereClause));
  } catch (const Exception& e) {
    // A column the new release added: the server names it, the move says where it lacks.
    String missing;
    try {
      missing = ColumnsMissingInSource(ASrcTable, fields);
    } catch (const Exception&) {
    }
    if (missing.empty()) throw;
    RaiseMoveError(Trim(e.Message()) + missing);
  }
  // The count costs a scan of the source: it is made only where an event can see it.
  const bool countSeen = !FCountSQLText.empty() || OnGetRecordCount ||
                         (FEventsEnabled && (BeforeMoveRecord || AfterMoveRecord));
  FTotalRecordCount = countSeen ? GetRecordCount(*FSourceQuery, FCountSQLText) : -1;

  // Without a primary key Firebird cannot match rows for update or insert: such a table
  // takes plain inserts. So does a table the move emptied when each source row has a key
  // of its own there (the same primary key on both sides): update or insert would find
  // nothing to update, and costs a second look-up of every key.
  const String destKey = GetTablePrimaryKeyFields(*DestConnection(), destTable, DestTransaction());
  const String sourceKey = GetTablePrimaryKeyFields(*SourceConnection(), ASrcTable, SourceTransaction());
  const bool emptyWithSameKey = FDestEmptied && !destKey.empty() && SameKeyFields(destKey, sourceKey);
  const bool updateOrInsert = FOptions.Contains(mdoUseUpdateOrInsert) && !destKey.empty() && !emptyWithSameKey;
  FLastResult.Exact = FDestEmptied && !updateOrInsert;
  const String target = QuoteIdentifier(destTable);
  PrepareDestSQL(updateOrInsert ? TMIBDACSQLGen::GetTableUpdateOrInsertSQL(*DestConnection(), target, columns, nullptr)
                                : TMIBDACSQLGen::GetTableInsertSQL(target, columns, nullptr));
  FBuiltDestStatement = true;
  FDestTable = destTable;
  if (AEmptyDestTable) DeleteDestRecords(destTable);
  MapFields();
  if (FErrorFieldNames->Count() == 0) {
    SetErrorFieldNamesText(sourceKey);
    clearErrorFields = true;
  }
  return DataMove();
}

int64_t TMIBDACBatchMove::GetRecordCount(TIBCQuery& query, const String& countSQL) {
  String sql = countSQL.empty() ? Format(u"select count(*) as CNT from (%s) as Q", {query.SQL()}) : countSQL;
  if (OnGetRecordCount) OnGetRecordCount(*this, sql);
  if (Trim(sql).empty()) return -1;
  TIBCConnection* connection = query.Connection();
  if (!connection) RaiseMoveError(u"Zdrojová databáze není přiřazena");
  return QueryValue(*connection, sql, 0, &query.UsedTransaction()).AsInt64();
}

bool TMIBDACBatchMove::CanMoveInBlocks() const {
  if (OnMoveValue) return false;
  if (FEventsEnabled && (BeforeMoveRecord || AfterMoveRecord || OnError)) return false;
  if (!FBuiltDestStatement) return false;
  const TSQLKind kind = GetDestSQLKind();
  return kind == skInsert || kind == skUpdateOrInsert || kind == skUpdate;
}

int64_t TMIBDACBatchMove::DataMove() {
  TMIBDACBatchAction action = mbaContinue;
  if (FEventsEnabled && OnMoveStart) {
    OnMoveStart(*this, *FSourceQuery, *FDestSQL, action);
    if (action == mbaStop) RaiseMoveError(kCancelled);
  }
  int64_t count = 0;
  {
    FMoveState = mdsMoving;
    TFinally ready([&] { FMoveState = mdsReady; });
    if (!FSourceQuery->Active()) FSourceQuery->Open();
    count = CanMoveInBlocks() ? MoveInBlocks() : MoveRecords();
  }
  if (FEventsEnabled && OnMoveFinish) OnMoveFinish(*this, *FSourceQuery, *FDestSQL, action);
  FDestSQL->UnPrepare();
  return count;
}

void TMIBDACBatchMove::NextSourceRecord() {
  try {
    FSourceQuery->Next();
  } catch (const Exception& e) {
    String message = Trim(e.Message());
    if (!FCurrentErrDesc.empty()) message += u"\r\n" + FCurrentErrDesc;
    RaiseMoveError(message + u"\r\n" +
                   Format(u"Záznam %d zdrojové tabulky nelze přečíst", {FSourceQuery->RecordCount() + 1}));
  }
}

String TMIBDACBatchMove::RefusedColumn(const Exception& error) {
  if (!IsValueError(error) || !FBuiltDestStatement || FDestTable.empty()) return String();
  // Each value alone, converted to its column's type as the statement would.
  for (TIBCParam* param : FDestFields) {
    if (param->IsNull()) continue;
    try {
      TIBCSQL probe(DestConnection(), FName + u"_Probe");
      probe.AutoCommit = false;
      probe.SetTransaction(DestTransaction());
      probe.SetSQL(Format(u"select cast(:V as type of column %s.%s) from RDB$DATABASE",
                          {QuoteIdentifier(FDestTable), QuoteIdentifier(param->Name())}));
      probe.ParamByName(u"V").AssignValue(*param);
      probe.Execute();
    } catch (const Exception& e) {
      if (IsValueError(e)) return param->Name();
    }
  }
  return String();
}

int64_t TMIBDACBatchMove::MoveRecords() {
  int64_t count = 0;
  for (; !FSourceQuery->Eof(); NextSourceRecord()) {
    if (MoveRecord(FSourceQuery->RecordCount()) == fmrOK)
      ++count;
    else
      ++FLastResult.Passed;
  }
  FLastResult.Written = count;
  return count;
}

int64_t TMIBDACBatchMove::MoveInBlocks() {
  std::vector<TIBCBlockValue> values;
  for (size_t i = 0; i < FDestFields.size(); ++i) values.push_back({FDestFields[i]->Name(), FSourceFields[i]->Index()});
  TIBCBlockWriter writer(*FSourceQuery, *DestConnection(), FDestSQL->UsedTransaction(), FDestSQL->SQL(), values);
  if (!writer.Usable()) return MoveRecords();

  int64_t replayed = 0;
  // A failed block was undone as a whole: its rows go again one by one, so the failing
  // record is found and reported as a move of single records reports it.
  auto replay = [&] {
    for (int i = 0; i < writer.FailedRows(); ++i) {
      writer.RestoreFailedRow(i);
      if (MoveRecord(writer.FailedRecordNumber(i)) == fmrOK)
        ++replayed;
      else
        ++FLastResult.Passed;
    }
    writer.ClearFailed();
  };
  for (; !FSourceQuery->Eof(); NextSourceRecord()) {
    writer.AddRow(FSourceQuery->RecordCount());
    if (writer.Full())
      while (!writer.Send()) replay();
  }
  while (!writer.Finish()) replay();
  FLastResult.Written = writer.Written() + replayed;
  return FLastResult.Written;
}

TMIBDACMoveRecResult TMIBDACBatchMove::MoveRecord(int64_t iRecNo) {
  TMIBDACMoveRecResult result = fmrError;
  TMIBDACBatchAction action = mbaContinue;
  auto attempt = [&] {
    action = mbaContinue;
    if (!FSourceQuery->Active()) FSourceQuery->Open();
    for (size_t i = 0; i < FSourceFields.size(); ++i) MoveValue(*FSourceFields[i], *FDestFields[i]);
    if (FEventsEnabled && BeforeMoveRecord)
      BeforeMoveRecord(*this, *FSourceQuery, *FDestSQL, iRecNo, FTotalRecordCount, action);
    switch (action) {
      case mbaContinue:
        FDestSQL->Execute();
        result = fmrOK;
        if (FEventsEnabled && AfterMoveRecord) {
          AfterMoveRecord(*this, *FSourceQuery, *FDestSQL, iRecNo, FTotalRecordCount, action);
          if (action == mbaStop) throw Exception(String(kCancelled));
        }
        break;
      case mbaStop:
        RaiseMoveError(kCancelled);
      case mbaSkip:
        result = fmrSkip;
        break;
    }
  };
  auto handle = [&](Exception& e) {
    result = fmrError;
    action = mbaStop;
    try {
      const String column = RefusedColumn(e);
      if (!column.empty())
        e.SetMessage(Trim(e.Message()) + u"\r\n" +
                     Format(u"Hodnotu sloupce \"%s\" nelze uložit do cílové databáze", {column}));
      String extra;
      if (!FCurrentErrDesc.empty()) extra = FCurrentErrDesc + u"\r\n";
      extra += Trim(GetErrorFieldValues());
      if (!extra.empty()) e.SetMessage(Trim(e.Message()) + u"\r\n" + extra);
    } catch (...) {
    }
    if (FEventsEnabled && OnError) OnError(*this, *FSourceQuery, *FDestSQL, e, action);
    if (action == mbaStop) RaiseMoveError(e.Message());
  };
  try {
    attempt();
  } catch (Exception& e) {
    handle(e);
  } catch (const std::exception& e) {
    Exception wrapped(Utf8ToString(e.what()));
    handle(wrapped);
  }
  return result;
}

void TMIBDACBatchMove::MoveValue(TIBCField& ASrc, TIBCParam& ADst) {
  if (OnMoveValue) {
    bool handled = false;
    OnMoveValue(*this, ASrc, ADst, handled);
    if (handled) return;
  }
  if (ASrc.IsNull()) {
    ADst.Clear();
    return;
  }
  // Text, bytes and blobs travel as the bytes the source sent, as they do in blocks: a
  // round trip through String would change bytes of NONE columns and of characters the
  // destination connection lacks. The destination server converts them or refuses.
  if (ADst.AssignRawValue(ASrc)) return;
  switch (ADst.DataType()) {
    case ftSmallint:
    case ftInteger:
      ADst.SetAsInteger(ASrc.AsInteger());
      break;
    case ftLargeint:
      ADst.SetAsLargeInt(ASrc.AsLargeInt());
      break;
    case ftBoolean:
      ADst.SetAsBoolean(ASrc.AsBoolean());
      break;
    case ftFloat:
      // A NUMERIC goes as its exact decimal text (the server reads that exactly); a
      // double would round 18 digits.
      if (ASrc.IsScaledInteger())
        ADst.SetAsString(ScaledText(ASrc.AsScaledInteger(), ASrc.Scale()));
      else
        ADst.SetAsFloat(ASrc.AsFloat());
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      ADst.SetAsDateTime(ASrc.AsDateTime());
      break;
    default:
      ADst.SetValue(ASrc.Value());
      break;
  }
}

int64_t TMIBDACBatchMove::DeleteDestRecords(const String& table) {
  const TMIBDACMoveDataState previous = FMoveState;
  FMoveState = mdsDeletingDestRecords;
  TFinally restore([&] { FMoveState = previous; });
  CheckDestTable(table);
  TIBCSQL statement(FDestSQL->Connection(), FName + u"_Delete");
  statement.AutoCommit = false;
  statement.SetTransaction(DestTransaction());
  statement.SetSQL(Format(u"delete from %s", {QuoteIdentifier(table)}));
  statement.Execute();
  return statement.RowsAffected();
}

bool TMIBDACBatchMove::CommitDest() {
  TIBCTransaction* transaction = DestTransaction();
  if (!transaction || !transaction->Active()) return false;
  Message(u"DestTransaction.Commit()");
  transaction->Commit();
  return true;
}
