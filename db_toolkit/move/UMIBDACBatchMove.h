// TMIBDACBatchMove copies the rows of a table of one Firebird database into a table of
// another, with events that see each record; MoveDatabase moves the data of a whole
// database (tables in foreign-key order, generators, role memberships) as
// TMIBDACMoveDatabaseOptions say.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dataaccess/ibdac.h"
#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"
#include "db_toolkit/move/UMIBDACSQLGen.h"
#include "rtl/classes.h"

enum TMIBDACMoveDataState { mdsReady, mdsPreparing, mdsDeletingDestRecords, mdsMoving };
enum TMIBDACMoveDataOption {
  mdoUseUpdateOrInsert,
  mdoIgnoreMissingDestFields,
  mdoIgnoreMissingDestParamsWithDefaultValue
};
enum TMIBDACMoveRecResult { fmrOK, fmrSkip, fmrError };
enum TMIBDACBatchAction { mbaContinue, mbaStop, mbaSkip };

// Set of TMIBDACMoveDataOption, bit n for member n.
struct TMIBDACMoveDataOptions {
  uint8_t Mask = 0;
  TMIBDACMoveDataOptions() = default;
  TMIBDACMoveDataOptions(std::initializer_list<TMIBDACMoveDataOption> members) {
    for (auto m : members) Include(m);
  }
  bool Contains(TMIBDACMoveDataOption o) const { return (Mask >> o) & 1u; }
  void Include(TMIBDACMoveDataOption o) { Mask = static_cast<uint8_t>(Mask | (1u << o)); }
  void Exclude(TMIBDACMoveDataOption o) { Mask = static_cast<uint8_t>(Mask & ~(1u << o)); }
  friend bool operator==(TMIBDACMoveDataOptions a, TMIBDACMoveDataOptions b) { return a.Mask == b.Mask; }
};

class TMIBDACBatchMove;

using TMIBDACMoveDataEvent =
    std::function<void(TMIBDACBatchMove& Sender, TIBCQuery& ASrc, TIBCSQL& ADest, TMIBDACBatchAction& Action)>;
using TMIBDACMoveDataRecordEvent =
    std::function<void(TMIBDACBatchMove& Sender, TIBCQuery& ASrc, TIBCSQL& ADest, int64_t ARecNo,
                       int64_t ARecordCount, TMIBDACBatchAction& Action)>;
using TMIBDACMoveValueEvent =
    std::function<void(TMIBDACBatchMove& Sender, TIBCField& ASrc, TIBCParam& ADst, bool& AHandled)>;
using TMIBDACMoveDataErrorEvent = std::function<void(TMIBDACBatchMove& Sender, TIBCQuery& ASrc, TIBCSQL& ADest,
                                                     Exception& E, TMIBDACBatchAction& Action)>;
using TMIBDACMoveDataGetRecCountEvent = std::function<void(TMIBDACBatchMove& Sender, String& ASQLRecordCount)>;
using TMIBDACMoveDataDBMessageEvent = std::function<void(TMIBDACBatchMove& Sender, const String& AMsg)>;

// What MoveDatabase does. Names in the lists compare without letter case, except the
// table part of an IgnoreFields entry ("TABLE.FIELD"), which must match exactly.
class TMIBDACMoveDatabaseOptions {
 public:
  TMIBDACMoveDatabaseOptions() = default;
  TMIBDACMoveDatabaseOptions(const TMIBDACMoveDatabaseOptions& other) { Assign(other); }
  TMIBDACMoveDatabaseOptions& operator=(const TMIBDACMoveDatabaseOptions& other) {
    Assign(other);
    return *this;
  }
  // The six switches and the three ignore lists; not the table list.
  void Assign(const TMIBDACMoveDatabaseOptions& other);

  bool DeleteOldDatabase = false;  // kept and copied; no step of the move reads it
  bool DisableTriggers = true;
  bool EmptyDestTables = false;
  bool MoveGenerators = true;
  bool MoveRolePrivileges = true;
  bool CreateMissingGenerators = true;

  TStringList& IgnoreGenerators() { return FIgnoreGenerators; }
  TStringList& IgnoreTables() { return FIgnoreTables; }
  TStringList& IgnoreFields() { return FIgnoreFields; }
  const TStringList& IgnoreGenerators() const { return FIgnoreGenerators; }
  const TStringList& IgnoreTables() const { return FIgnoreTables; }
  const TStringList& IgnoreFields() const { return FIgnoreFields; }
  void SetIgnoreGenerators(const TStringList& list) { FIgnoreGenerators.Assign(list); }
  void SetIgnoreTables(const TStringList& list) { FIgnoreTables.Assign(list); }
  void SetIgnoreFields(const TStringList& list) { FIgnoreFields.Assign(list); }
  // The order of the last move.
  const TStringList& TableList() const { return FTableList; }

  // Referenced tables first (in foreign-key order as far as 50 repair passes get), then
  // the other user tables in the server's order; ignored tables are left out.
  static void CreateTableOrderList(TIBCConnection& connection, const TStringList& ignore, TStringList& order);
  void CreateTableOrderList(TIBCConnection& connection);
  int GetIgnoreFieldsForTable(const String& table, TStringList& fields) const;
  TMDBStringArray GetIgnoreFieldsForTable(const String& table) const;

 private:
  friend class TMIBDACBatchMove;  // settles the order of a move in FTableList
  TStringList FIgnoreGenerators;
  TStringList FIgnoreTables;
  TStringList FIgnoreFields;
  TStringList FTableList;
};

class TMIBDACBatchMove {
 public:
  explicit TMIBDACBatchMove(String name = u"MIBDACBatchMove1");
  ~TMIBDACBatchMove();
  TMIBDACBatchMove(const TMIBDACBatchMove&) = delete;
  TMIBDACBatchMove& operator=(const TMIBDACBatchMove&) = delete;

  // The component name that prefixes the move's messages.
  const String& Name() const { return FName; }

  TMIBDACMoveDataRecordEvent BeforeMoveRecord;
  TMIBDACMoveDataRecordEvent AfterMoveRecord;
  TMIBDACMoveValueEvent OnMoveValue;  // called whether or not events are enabled
  TMIBDACMoveDataEvent OnMoveStart;
  TMIBDACMoveDataEvent OnMoveFinish;
  TMIBDACMoveDataDBMessageEvent OnDBMoveMessage;
  TMIBDACMoveDataErrorEvent OnError;
  TMIBDACMoveDataGetRecCountEvent OnGetRecordCount;

  // Not owned; a connection destroyed while assigned is forgotten.
  TIBCConnection* SourceConnection() const { return FSourceQuery->Connection(); }
  void SetSourceConnection(TIBCConnection* connection);
  TIBCConnection* DestConnection() const { return FDestSQL->Connection(); }
  void SetDestConnection(TIBCConnection* connection);
  TIBCTransaction* SourceTransaction() const;
  TIBCTransaction* DestTransaction() const;

  TMIBDACMoveDataOptions Options() const { return FOptions; }
  // Only between operations: "Nelze nastavit vlastnost "Options"" otherwise.
  void SetOptions(TMIBDACMoveDataOptions options);
  TMIBDACMoveDatabaseOptions& MoveDatabaseOptions() { return *FMoveDatabaseOptions; }
  void SetMoveDatabaseOptions(const TMIBDACMoveDatabaseOptions& options) { FMoveDatabaseOptions->Assign(options); }
  TStringList& ErrorFieldNames() { return *FErrorFieldNames; }
  void SetErrorFieldNames(const TStringList* names);

  TMIBDACMoveDataState MoveState() const { return FMoveState; }
  bool EventsIsEnabled() const { return FEventsEnabled; }

  // Copies the rows of ASrcTable into ADestTable (empty: the same name); AIgnoreFields
  // are destination columns left out. Answers the records written.
  int64_t MoveTableToTable(const String& ASrcTable, const String& ADestTable, const String& AWhereClause,
                           const TMDBStringArray& AIgnoreFields, bool AEmptyDestTable);
  // The same table on both sides, the fields MoveDatabaseOptions ignores for it.
  int64_t MoveTableToTable(const String& ATableName, bool AEmptyDestTable);
  // Moves the records of the prepared source query through the prepared destination
  // statement. Without record or value events the rows travel in blocks of many rows.
  int64_t DataMove();
  TMIBDACMoveRecResult MoveRecord(int64_t iRecNo);
  void MoveValue(TIBCField& ASrc, TIBCParam& ADst);
  int64_t DeleteDestRecords(const String& table);
  bool CommitDest();
  // The rows the count statement answers (built around the query's text when empty), -1
  // when an OnGetRecordCount handler empties it.
  int64_t GetRecordCount(TIBCQuery& query, const String& countSQL);

  // The whole database; answers the records moved.
  int64_t MoveDatabase();
  int64_t CreateMissingGenerators(const TStringList* ignoreGenerators);
  int64_t MoveGeneratorValues(const TStringList* ignoreGenerators);
  int64_t MoveRolePrivileges(const TStringList* ignoreRoles);
  // Identity columns of the moved tables continue above the moved values: each one's
  // generator (a system generator, named differently in each database) is set to the
  // source identity's value or the column's largest value, whichever is larger, in the
  // destination transaction. Answers the number of identities set.
  int64_t MoveIdentityValues();

 private:
  // What one table move saw, for the check after a whole-database move.
  struct TTableMoveResult {
    String Table;
    int64_t Written = 0;
    int64_t Passed = 0;  // skipped by an event or passed over after an error
    // Plain inserts into a table the move emptied with triggers off: the destination
    // holds exactly the rows written.
    bool Exact = false;
  };

  void CheckSource();
  void CheckSourceTable(const String& table);
  void CheckDestination();
  void CheckDestTable(const String& table);
  void RemoveIgnoredFields(TStringList& fields, const TMDBStringArray& ignore);
  // "<what> has only the destination (or source) database A, database B lacks it", and
  // what the installer's author can do about it.
  String SchemaDifference(const String& what, bool onlyInDest, const String& object, const String& ignoreList) const;
  // Lines naming the fields the source table lacks, with what to do; empty when it has all.
  String ColumnsMissingInSource(const String& table, const TStringList& fields);
  void PrepareSourceSQL(const String& sql);
  void PrepareDestSQL(const String& sql);
  void MapFields();
  void SetErrorFieldNamesText(const String& text);
  String GetErrorFieldValues();
  TSQLKind GetDestSQLKind() const;
  String GetDestProcName() const;
  void ResetMove() noexcept;
  [[noreturn]] void RaiseMoveError(const String& message) const;
  void Message(const String& text);
  // The destination column that refuses its value of the record that failed, when the
  // failure was a value the column cannot hold; empty otherwise.
  String RefusedColumn(const Exception& error);
  // The next source record; a row the source cannot send fails with the table named.
  void NextSourceRecord();
  bool CanMoveInBlocks() const;
  int64_t MoveRecords();
  int64_t MoveInBlocks();
  // A foreign key of the destination, for the order of a whole-database move.
  struct TForeignKey {
    String Table;
    String RefTable;
    std::vector<String> Fields;
    bool Deferrable = false;  // nullable columns, and the table's rows have a primary key
  };
  // Columns of foreign keys that point at a table moved later (or at their own table):
  // written after every table is in, by the key of their row.
  struct TDeferredReferences {
    String Table;
    std::vector<String> KeyFields;
    std::vector<String> Fields;
  };
  // Whole-database steps of our own (UMIBDACBatchMove_database.cpp).
  std::vector<TForeignKey> ReadForeignKeys();
  void OrderTablesForMove(const std::vector<TForeignKey>& keys);
  std::vector<TDeferredReferences> FindDeferredReferences(const std::vector<TForeignKey>& keys);
  void MoveDeferredReferences(const TDeferredReferences& references);
  void CheckMovedRowCounts(const std::vector<TTableMoveResult>& results);

  String FName;
  String FCurrentErrDesc;
  std::unique_ptr<TIBCQuery> FSourceQuery;
  std::unique_ptr<TIBCSQL> FDestSQL;
  bool FEventsEnabled = true;
  TMIBDACMoveDataState FMoveState = mdsReady;
  std::unique_ptr<TMIBDACMoveDatabaseOptions> FMoveDatabaseOptions;
  String FCountSQLText;
  TMIBDACMoveDataOptions FOptions;
  std::unique_ptr<TStringList> FErrorFieldNames;
  std::vector<TIBCField*> FSourceFields;
  std::vector<TIBCParam*> FDestFields;
  int64_t FTotalRecordCount = -1;
  TTableMoveResult FLastResult;
  // The whole-database move emptied the destination table and nothing but the move writes
  // into it (triggers are off).
  bool FDestEmptied = false;
  bool FBuiltDestStatement = false;  // the destination statement is the table's insert
  String FDestTable;                 // its table; its parameters are named after the columns
};
