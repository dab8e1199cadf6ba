// TMIBDACBatchMove's whole-database move: tables in foreign-key order, generators, role
// memberships; a failed move leaves the destination as it was.
#include "db_toolkit/move/UMIBDACBatchMove.h"

#include <algorithm>

#include "rtl/scope_guard.h"

namespace {

// Rows of a metadata query, every column as trimmed text, in a transaction of its own.
std::vector<std::vector<String>> QueryRows(TIBCConnection& connection, const String& sql) {
  std::unique_ptr<TIBCTransaction> transaction = CreateTransaction(connection);
  std::vector<std::vector<String>> rows;
  {
    std::unique_ptr<TIBCQuery> query = CreateQuery(connection);
    query->SetTransaction(transaction.get());
    query->SetSQL(sql);
    for (query->Open(); !query->Eof(); query->Next()) {
      std::vector<String> row;
      for (int i = 0; i < query->FieldCount(); ++i) row.push_back(Trim(query->Fields(i).AsString()));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Names of the source's generators less the ignored ones.
void MovableGenerators(TIBCConnection& source, const TStringList* ignore, TStringList& names) {
  GetGeneratorNames(source, names, false);
  if (!ignore) return;
  for (int i = 0; i < ignore->Count(); ++i) {
    const int index = names.IndexOf((*ignore)[i]);
    if (index >= 0) names.Delete(index);
  }
}

// The primary-key columns of a table; none without a primary key.
std::vector<String> PrimaryKeyFields(TIBCConnection& connection, const String& table) {
  std::vector<String> fields;
  const String text = GetTablePrimaryKeyFields(connection, table);
  for (size_t from = 0; !text.empty() && from <= text.size();) {
    const size_t semicolon = std::min(text.find(u';', from), text.size());
    fields.push_back(text.substr(from, semicolon - from));
    from = semicolon + 1;
  }
  return fields;
}

TMDBStringArray Strings(const TStringList& list) {
  TMDBStringArray result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

}  // namespace

int64_t TMIBDACBatchMove::MoveDatabase() {
  TMIBDACMoveDatabaseOptions& options = *FMoveDatabaseOptions;
  CheckSource();
  CheckDestination();
  TIBCConnection& dest = *DestConnection();
  // Emptying the destination would empty the source.
  if (SameDatabase(*SourceConnection(), dest))
    RaiseMoveError(Format(u"Zdrojová databáze %s a cílová databáze %s jsou jedna a tatáž databáze",
                          {SourceConnection()->Database, dest.Database}));
  // Triggers that were inactive before the move stay inactive after it.
  TStringList inactive;
  if (options.DisableTriggers)
    QueryStrings(dest, inactive,
                 u"select Trim(RDB$TRIGGER_NAME) from RDB$TRIGGERS where RDB$TRIGGER_INACTIVE = 1 and "
                 u"coalesce(RDB$SYSTEM_FLAG,0) = 0");
  const TMDBStringArray keepInactive = Strings(inactive);
  int64_t total = 0;
  try {
    if (options.DisableTriggers) DeactivateTriggers(dest, true, keepInactive, nullptr, nullptr);
    TIBCTransaction& defaultTransaction = dest.ActiveDefaultTransaction();
    if (defaultTransaction.Active()) defaultTransaction.Commit();

    options.CreateTableOrderList(dest);
    const std::vector<TForeignKey> keys = ReadForeignKeys();
    OrderTablesForMove(keys);
    const TStringList& tables = options.TableList();
    const std::vector<TDeferredReferences> deferred = FindDeferredReferences(keys);
    if (options.EmptyDestTables) {
      // Rows that refer to each other in a cycle cannot go table by table: the references
      // that wait during the move are let go first.
      for (const TDeferredReferences& d : deferred) {
        String assignments;
        for (const String& field : d.Fields)
          assignments += (assignments.empty() ? u"" : u", ") + QuoteIdentifier(field) + u" = null";
        ExecStatement(dest, Format(u"update %s set %s", {QuoteIdentifier(d.Table), assignments}), DestTransaction());
      }
      for (int i = tables.Count() - 1; i >= 0; --i) {
        Message(Format(u"Mažu data tabulky '%s'", {tables[i]}));
        DeleteDestRecords(tables[i]);
      }
    }
    std::vector<TTableMoveResult> results;
    for (int i = 0; i < tables.Count(); ++i) {
      Message(Format(u"Převádím data tabulky '%s'", {tables[i]}));
      TMDBStringArray ignore = options.GetIgnoreFieldsForTable(tables[i]);
      for (const TDeferredReferences& d : deferred)
        if (d.Table == tables[i])
          for (const String& field : d.Fields)
            if (std::none_of(ignore.begin(), ignore.end(), [&](const String& f) { return SameText(f, field); }))
              ignore.push_back(field);
      FDestEmptied = options.EmptyDestTables && options.DisableTriggers;
      TFinally known([&] { FDestEmptied = false; });
      total += MoveTableToTable(tables[i], String(), String(), ignore, false);
      results.push_back(FLastResult);
    }
    for (const TDeferredReferences& d : deferred) MoveDeferredReferences(d);
    if (options.EmptyDestTables) CheckMovedRowCounts(results);
    MoveIdentityValues();

    if (options.CreateMissingGenerators) CreateMissingGenerators(nullptr);
    if (options.MoveGenerators) MoveGeneratorValues(&options.IgnoreGenerators());
    if (options.MoveRolePrivileges) MoveRolePrivileges(nullptr);
    if (options.DisableTriggers) ActivateTriggers(dest, true, keepInactive, nullptr, nullptr);
  } catch (...) {
    // Nothing of a failed move stays: the moved data is rolled back, the triggers are made
    // active again and that is committed.
    try {
      for (TIBCTransaction* transaction : {DestTransaction(), &dest.ActiveDefaultTransaction()})
        if (transaction && transaction->Active()) transaction->Rollback();
      if (options.DisableTriggers && dest.Connected()) {
        ActivateTriggers(dest, true, keepInactive, nullptr, nullptr);
        TIBCTransaction& defaultTransaction = dest.ActiveDefaultTransaction();
        if (defaultTransaction.Active()) defaultTransaction.Commit();
      }
    } catch (...) {
      // The caller must see the failure of the move, not of the clean-up after it.
    }
    throw;
  }
  CommitDest();
  return total;
}

std::vector<TMIBDACBatchMove::TForeignKey> TMIBDACBatchMove::ReadForeignKeys() {
  TIBCConnection& dest = *DestConnection();
  // One row per column: constraint, referencing table, referenced table, column, nullable.
  const std::vector<std::vector<String>> rows = QueryRows(
      dest,
      u"select RC.RDB$CONSTRAINT_NAME, RC.RDB$RELATION_NAME, RU.RDB$RELATION_NAME, S.RDB$FIELD_NAME, "
      u"iif(coalesce(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) = 0, 1, 0) "
      u"from RDB$RELATION_CONSTRAINTS RC "
      u"join RDB$REF_CONSTRAINTS REF on REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
      u"join RDB$RELATION_CONSTRAINTS RU on RU.RDB$CONSTRAINT_NAME = REF.RDB$CONST_NAME_UQ "
      u"join RDB$INDEX_SEGMENTS S on S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      u"join RDB$RELATION_FIELDS RF on RF.RDB$RELATION_NAME = RC.RDB$RELATION_NAME and "
      u"RF.RDB$FIELD_NAME = S.RDB$FIELD_NAME "
      u"join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
      u"where RC.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' order by RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION");
  std::vector<TForeignKey> keys;
  std::vector<std::pair<String, std::vector<String>>> primaryKeys;
  auto primaryKey = [&](const String& table) -> const std::vector<String>& {
    for (const auto& entry : primaryKeys)
      if (entry.first == table) return entry.second;
    primaryKeys.emplace_back(table, PrimaryKeyFields(dest, table));
    return primaryKeys.back().second;
  };
  for (size_t i = 0; i < rows.size();) {
    TForeignKey key;
    key.Table = rows[i][1];
    key.RefTable = rows[i][2];
    bool nullable = true;
    const String& constraint = rows[i][0];
    for (; i < rows.size() && rows[i][0] == constraint; ++i) {
      key.Fields.push_back(rows[i][3]);
      nullable = nullable && rows[i][4] == u"1";
    }
    // Columns the move leaves out are not written at all.
    const TMDBStringArray ignored = FMoveDatabaseOptions->GetIgnoreFieldsForTable(key.Table);
    key.Fields.erase(std::remove_if(key.Fields.begin(), key.Fields.end(),
                                    [&](const String& field) {
                                      return std::any_of(ignored.begin(), ignored.end(),
                                                         [&](const String& f) { return SameText(f, field); });
                                    }),
                     key.Fields.end());
    if (key.Fields.empty()) continue;
    if (nullable) {
      const std::vector<String>& pk = primaryKey(key.Table);
      key.Deferrable = !pk.empty() && std::none_of(key.Fields.begin(), key.Fields.end(), [&](const String& f) {
        return std::find(pk.begin(), pk.end(), f) != pk.end();
      });
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

void TMIBDACBatchMove::OrderTablesForMove(const std::vector<TForeignKey>& keys) {
  // Each table after the tables it refers to, keeping the computed order wherever it is
  // right already (50 repair passes do not settle every schema, and a cycle of references
  // unsettles the rest). A cycle is broken at a key whose columns can wait; a cycle of
  // keys that cannot wait keeps the computed order and fails as it would.
  TStringList& order = FMoveDatabaseOptions->FTableList;
  std::vector<String> remaining;
  for (int i = 0; i < order.Count(); ++i) remaining.push_back(order[i]);
  auto waitsFor = [&](const String& table, bool firmOnly) {
    return std::any_of(keys.begin(), keys.end(), [&](const TForeignKey& key) {
      return key.Table == table && key.RefTable != table && (!firmOnly || !key.Deferrable) &&
             std::find(remaining.begin(), remaining.end(), key.RefTable) != remaining.end();
    });
  };
  TStringList result;
  while (!remaining.empty()) {
    auto next = std::find_if(remaining.begin(), remaining.end(), [&](const String& t) { return !waitsFor(t, false); });
    if (next == remaining.end())
      next = std::find_if(remaining.begin(), remaining.end(), [&](const String& t) { return !waitsFor(t, true); });
    if (next == remaining.end()) next = remaining.begin();
    result.Add(*next);
    remaining.erase(next);
  }
  order.Assign(result);
}

std::vector<TMIBDACBatchMove::TDeferredReferences> TMIBDACBatchMove::FindDeferredReferences(
    const std::vector<TForeignKey>& keys) {
  // Keys whose rows can refer to rows not written yet: to a table moved later, or to
  // their own table (rows are read in storage order, not parents first).
  const TStringList& order = FMoveDatabaseOptions->TableList();
  std::vector<TDeferredReferences> result;
  for (const TForeignKey& key : keys) {
    const int from = order.IndexOf(key.Table);
    const int to = order.IndexOf(key.RefTable);
    if (!key.Deferrable || from < 0 || to < 0 || to < from) continue;
    auto found = std::find_if(result.begin(), result.end(), [&](const auto& d) { return d.Table == key.Table; });
    if (found == result.end()) {
      TDeferredReferences d;
      d.Table = key.Table;
      d.KeyFields = PrimaryKeyFields(*DestConnection(), key.Table);
      result.push_back(d);
      found = result.end() - 1;
    }
    for (const String& field : key.Fields)
      if (std::find(found->Fields.begin(), found->Fields.end(), field) == found->Fields.end())
        found->Fields.push_back(field);
  }
  return result;
}

void TMIBDACBatchMove::MoveDeferredReferences(const TDeferredReferences& references) {
  const String& table = references.Table;
  Message(Format(u"Doplňuji odkazy tabulky '%s'", {table}));
  FCurrentErrDesc = Format(u"Převod tabulky %s->%s", {table, table});
  // Record events belong to table moves; these rows only fill in columns.
  const bool eventsEnabled = FEventsEnabled;
  FEventsEnabled = false;
  bool clearErrorFields = false;
  TFinally finally([&] {
    ResetMove();
    FBuiltDestStatement = false;
    FDestTable.clear();
    FEventsEnabled = eventsEnabled;
    if (clearErrorFields) FErrorFieldNames->Clear();
    FCurrentErrDesc.clear();
  });
  TStringList columns;
  String assignments, condition;
  for (const String& key : references.KeyFields) {
    columns.Add(QuoteIdentifier(key));
    condition += (condition.empty() ? u"" : u" and ") + QuoteIdentifier(key) + u" = :" + QuoteIdentifier(key);
  }
  for (const String& field : references.Fields) {
    columns.Add(QuoteIdentifier(field));
    assignments += (assignments.empty() ? u"" : u", ") + QuoteIdentifier(field) + u" = :" + QuoteIdentifier(field);
  }
  PrepareSourceSQL(TMIBDACSQLGen::GetTableSelectSQL(QuoteIdentifier(table), columns, String()));
  FTotalRecordCount = -1;
  PrepareDestSQL(Format(u"update %s set %s where %s", {QuoteIdentifier(table), assignments, condition}));
  FBuiltDestStatement = true;
  FDestTable = table;
  MapFields();
  if (FErrorFieldNames->Count() == 0) {
    for (const String& key : references.KeyFields) FErrorFieldNames->Add(key);
    clearErrorFields = true;
  }
  DataMove();
}

void TMIBDACBatchMove::CheckMovedRowCounts(const std::vector<TTableMoveResult>& results) {
  for (const TTableMoveResult& result : results) {
    if (result.Exact) continue;
    // Update or insert may have merged rows the new release keys differently. Records an
    // event skipped or an error handler passed over are the caller's choice.
    const int64_t dest =
        QueryValue(*DestConnection(), u"select count(*) from " + QuoteIdentifier(result.Table), 0, DestTransaction())
            .AsInt64();
    if (dest != result.Written)
      RaiseMoveError(Format(u"Počet řádků tabulky '%s' nesouhlasí: zdrojová databáze %d, cílová databáze %d",
                            {result.Table, result.Written + result.Passed, dest}));
  }
}

int64_t TMIBDACBatchMove::CreateMissingGenerators(const TStringList* ignoreGenerators) {
  CheckSource();
  CheckDestination();
  TStringList names;
  MovableGenerators(*SourceConnection(), ignoreGenerators, names);
  int64_t count = 0;
  for (int i = 0; i < names.Count(); ++i) {
    if (GeneratorExists(*DestConnection(), names[i])) continue;
    Message(Format(u"Vytvářím generátor '%s'", {names[i]}));
    CreateGenerator(*DestConnection(), QuoteIdentifier(names[i]), 0, String());
    ++count;
  }
  return count;
}

int64_t TMIBDACBatchMove::MoveGeneratorValues(const TStringList* ignoreGenerators) {
  CheckSource();
  CheckDestination();
  TStringList names;
  MovableGenerators(*SourceConnection(), ignoreGenerators, names);
  int64_t count = 0;
  for (int i = 0; i < names.Count(); ++i) {
    const int64_t value = GenID(*SourceConnection(), QuoteIdentifier(names[i]), 0);
    Message(Format(u"Převádím hodnotu generátoru '%s' na %d", {names[i], static_cast<long long>(value)}));
    try {
      SetGenerator(*DestConnection(), QuoteIdentifier(names[i]), value);
    } catch (const Exception& e) {
      // A generator the new release dropped: the server says only that it is not found.
      bool missing = false;
      try {
        missing = !GeneratorExists(*DestConnection(), names[i]);
      } catch (const Exception&) {
      }
      if (!missing) throw;
      RaiseMoveError(Trim(e.Message()) + u"\r\n" +
                     SchemaDifference(u"Generátor " + names[i], false, u"generátor", u"IgnoreGenerators"));
    }
    ++count;
  }
  return count;
}

int64_t TMIBDACBatchMove::MoveIdentityValues() {
  CheckSource();
  CheckDestination();
  TIBCConnection& source = *SourceConnection();
  TIBCConnection& dest = *DestConnection();
  // Identity columns came with Firebird 3 (on-disk structure 12).
  if (dest.ODSMajorVersion() < 12) return 0;
  const String identities =
      u"select trim(RDB$RELATION_NAME), trim(RDB$FIELD_NAME), trim(RDB$GENERATOR_NAME) from RDB$RELATION_FIELDS "
      u"where RDB$GENERATOR_NAME is not null order by 1, 2";
  const std::vector<std::vector<String>> destIdentities = QueryRows(dest, identities);
  const std::vector<std::vector<String>> sourceIdentities =
      source.ODSMajorVersion() >= 12 ? QueryRows(source, identities) : std::vector<std::vector<String>>();
  int64_t count = 0;
  for (const std::vector<String>& identity : destIdentities) {
    const String& table = identity[0];
    const String& field = identity[1];
    if (FMoveDatabaseOptions->TableList().IndexOf(table) < 0) continue;
    const TMDBStringArray ignored = FMoveDatabaseOptions->GetIgnoreFieldsForTable(table);
    if (std::any_of(ignored.begin(), ignored.end(), [&](const String& f) { return SameText(f, field); })) continue;
    bool known = false;
    int64_t value = 0;
    for (const std::vector<String>& old : sourceIdentities)
      if (old[0] == table && old[1] == field) {
        value = GenID(source, QuoteIdentifier(old[2]), 0, SourceTransaction());
        known = true;
      }
    const Variant largest = QueryValue(
        dest, Format(u"select max(%s) from %s", {QuoteIdentifier(field), QuoteIdentifier(table)}), 0, DestTransaction());
    if (!largest.IsNull()) {
      value = known ? std::max(value, largest.AsInt64()) : largest.AsInt64();
      known = true;
    }
    if (!known) continue;
    Message(Format(u"Převádím hodnotu generátoru '%s' na %d", {MakeQualifiedName(table, field),
                                                             static_cast<long long>(value)}));
    SetGenerator(dest, QuoteIdentifier(identity[2]), value, DestTransaction());
    ++count;
  }
  return count;
}

int64_t TMIBDACBatchMove::MoveRolePrivileges(const TStringList* ignoreRoles) {
  CheckSource();
  CheckDestination();
  TStringList lines;
  lines.Add(u"select Trim(RDB$USER) as C_USER,Trim(RDB$RELATION_NAME) as C_ROLE,");
  lines.Add(u"RDB$USER_TYPE,RDB$OBJECT_TYPE");
  lines.Add(u"from RDB$USER_PRIVILEGES");
  lines.Add(Format(u"where RDB$OBJECT_TYPE=%d and RDB$PRIVILEGE='M'", {static_cast<int>(fbotRole)}));
  FSourceQuery->Close();
  FSourceQuery->SetSQL(lines.Text());
  TFinally close([&] { FSourceQuery->Close(); });
  for (FSourceQuery->Open(); !FSourceQuery->Eof(); FSourceQuery->Next()) {
    const String user = FSourceQuery->FieldByName(u"C_USER").AsString();
    const String role = FSourceQuery->FieldByName(u"C_ROLE").AsString();
    if (ignoreRoles && ignoreRoles->IndexOf(role) >= 0) continue;
    Message(Format(u"Povoluji roli '%s' pro uživatele '%s'", {role, user}));
    GrantRole(*DestConnection(), user, role);
  }
  return 0;
}
