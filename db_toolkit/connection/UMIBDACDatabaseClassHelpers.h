// Operations on an open Firebird connection: guards, statement primitives, server
// information, metadata queries, and the statements that change structure, descriptions,
// trigger states, privileges and server users. None of them commits.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dataaccess/ibdac.h"
#include "db_toolkit/common/UMDBUtilsConst.h"
#include "db_toolkit/common/UMIBDACTypes.h"
#include "rtl/classes.h"
#include "rtl/datetime.h"
#include "rtl/sysutils.h"
#include "rtl/ustring.h"
#include "rtl/variant.h"

RTL_DECLARE_EXCEPTION(EMIBDACClassHelperError, EMIBDACError);

// Firebird's own object type numbers (RDB$OBJECT_TYPE, RDB$USER_TYPE), so they go to and
// come from the server unchanged. Other numbers are valid values of the type too.
enum TFBDBObjectType : int {
  fbotTable = 0,  // any relation, views included
  fbotView = 1,
  fbotTrigger = 2,
  fbotProcedure = 5,
  fbotExpressionIndex = 6,
  fbotException = 7,
  fbotUser = 8,
  fbotColumn = 9,  // named by a qualified name "TABLE.FIELD"
  fbotIndex = 10,
  fbotRole = 13,
};

using TMDBStringArray = std::vector<String>;

// Raises EMIBDACClassHelperError "<connection name>:\r\n<message>".
[[noreturn]] void RaiseHelperError(const TIBCConnection& connection, const String& message);
[[noreturn]] void RaiseHelperErrorFmt(const TIBCConnection& connection, const String& format,
                                      std::initializer_list<TVarRec> args);

// "TABLE.FIELD" of the trimmed names.
String MakeQualifiedName(const String& table, const String& field);
// Splits a trimmed "TABLE.FIELD" into its trimmed parts. Anything but two parts gives
// false, or raises "Nelze dekódovat atribut \"%s\"" (without connection prefix).
bool SplitQualifiedName(const String& qualifiedName, String& table, String& field, bool raiseOnError);
// in ('A','B') for the values (quotes doubled, not trimmed); empty for no values.
String MakeInList(const TMDBStringArray& values);
// Adds a condition to the where clause of a select: "where <condition>" after the from
// clause when there is none, else "where (<old>) and (<condition>)".
String AddWhereCondition(const String& sql, const String& condition);

// Guards.
void CheckConnected(const TIBCConnection& connection);
void CheckDisconnected(const TIBCConnection& connection);
void CheckTransaction(const TIBCConnection& connection, const TIBCTransaction& transaction);
void CheckObjectExists(TIBCConnection& connection, TFBDBObjectType objectType, const String& name,
                       TIBCTransaction* transaction = nullptr);
void CheckServerVersion(TIBCConnection& connection, const TFBDBVersion& minimum);

// Statement primitives. A null transaction is valid: ExecStatement then runs in the
// connection's default transaction, the queries in a transaction of their own that is
// rolled back when they end.
std::unique_ptr<TIBCQuery> CreateQuery(TIBCConnection& connection);
std::unique_ptr<TIBCSQL> CreateSQL(TIBCConnection& connection);
std::unique_ptr<TIBCTransaction> CreateTransaction(TIBCConnection& connection);
void ExecStatement(TIBCConnection& connection, const String& sql, TIBCTransaction* transaction = nullptr);
// The value of field fieldIndex (0 is the first) of the first row; Null without a row or
// for a negative index. The values fill the statement's parameters in order; their number
// must match ("Nesprávný počet parametrů pro dotaz").
Variant QueryValue(TIBCConnection& connection, const String& sql, int fieldIndex,
                   TIBCTransaction* transaction = nullptr);
Variant QueryValue(TIBCConnection& connection, const String& sql, int fieldIndex,
                   const std::vector<Variant>& values, TIBCTransaction* transaction = nullptr);
// Every field of the first row as a variant array (from 0), or Null.
Variant QueryValues(TIBCConnection& connection, const String& sql, const std::vector<Variant>& values,
                    TIBCTransaction* transaction = nullptr);
// Fills the list with the first column of every row and returns the row count. An Empty
// value leaves its parameter unassigned (sent as NULL).
int QueryStrings(TIBCConnection& connection, TStringList& list, const String& sql,
                 TIBCTransaction* transaction = nullptr, const std::vector<Variant>& values = {});

// Server information.
bool IsFirebirdConnect(TIBCConnection& connection);
TFBDBVersion GetServerVersion(TIBCConnection& connection);
uint16_t ServerMajorVersion(TIBCConnection& connection);
uint16_t ServerMinorVersion(TIBCConnection& connection);
uint16_t ServerRelease(TIBCConnection& connection);
uint16_t ServerBuild(TIBCConnection& connection);
bool IsFirebird20OrLater(TIBCConnection& connection);
bool IsFirebird25OrLater(TIBCConnection& connection);
TDateTime GetServerTime(TIBCConnection& connection);
String GetCharacterSetName(TIBCConnection& connection, TIBCTransaction* transaction = nullptr);
// Whether two connections are attached to one database as the server sees it: one
// database has many names (aliases, other spellings of its path, other host names).
bool SameDatabase(TIBCConnection& a, TIBCConnection& b);
int64_t GenID(TIBCConnection& connection, const String& generatorName, int32_t increment,
              TIBCTransaction* transaction = nullptr);

// Existence. Names compare as the server stores them, except in TableExists.
bool ObjectExists(TIBCConnection& connection, TFBDBObjectType objectType, const String& name,
                  TIBCTransaction* transaction = nullptr);
bool RelationExists(TIBCConnection& connection, const String& name, TIBCTransaction* transaction = nullptr);
bool ViewExists(TIBCConnection& connection, const String& name, TIBCTransaction* transaction = nullptr);
bool ProcedureExists(TIBCConnection& connection, const String& name, TIBCTransaction* transaction = nullptr);
bool IndexExists(TIBCConnection& connection, const String& name, TIBCTransaction* transaction = nullptr);
bool RoleExists(TIBCConnection& connection, const String& name, TIBCTransaction* transaction = nullptr);
bool FieldExists(TIBCConnection& connection, const String& table, const String& field,
                 TIBCTransaction* transaction = nullptr);
bool TableExists(TIBCConnection& connection, const String& name);
bool ForeignKeyConstraintExists(TIBCConnection& connection, const String& constraintName,
                                TIBCTransaction* transaction = nullptr);
bool FunctionExists(TIBCConnection& connection, const String& functionName, TIBCTransaction* transaction = nullptr);
bool GeneratorExists(TIBCConnection& connection, const String& generatorName, TIBCTransaction* transaction = nullptr);
bool ProcedureParameterExists(TIBCConnection& connection, const String& procedureName, const String& parameterName,
                              TIBCTransaction* transaction = nullptr);

// Name lists: each clears the list, fills it with trimmed names and returns their number.
int GetRelationNames(TIBCConnection& connection, TStringList& list, bool tables, bool views, bool system,
                     const TMDBStringArray& ignore = {}, TIBCTransaction* transaction = nullptr);
int GetProcedureNames(TIBCConnection& connection, TStringList& list, const TMDBStringArray& ignore = {},
                      TIBCTransaction* transaction = nullptr);
int GetTriggerNames(TIBCConnection& connection, TStringList& list, bool includeDatabaseTriggers, bool system,
                    const TMDBStringArray& ignore = {}, TIBCTransaction* transaction = nullptr);
int GetIndexNames(TIBCConnection& connection, TStringList& list, bool active, bool inactive, bool system,
                  const String& tableName = String(), const TMDBStringArray& ignore = {},
                  TIBCTransaction* transaction = nullptr);
int GetGeneratorNames(TIBCConnection& connection, TStringList& list, bool system,
                      TIBCTransaction* transaction = nullptr);

// Keys, columns and procedure parameters.
String GetTablePrimaryKeyIndex(TIBCConnection& connection, const String& table, TIBCTransaction* transaction = nullptr);
// The index's field names in segment order, joined by ";".
String GetIndexFields(TIBCConnection& connection, const String& indexName, TIBCTransaction* transaction = nullptr);
String GetTablePrimaryKeyFields(TIBCConnection& connection, const String& table,
                                TIBCTransaction* transaction = nullptr);
// True when the column is computed; position is 1-based.
bool GetFieldInfo(TIBCConnection& connection, const String& table, const String& field, String& description,
                  String& computedSource, int& position, TIBCTransaction* transaction = nullptr);
// True when the parameter has a default; defaultSource is its trimmed source text.
bool GetProcedureParameterDefault(TIBCConnection& connection, const String& procedureName,
                                  const String& parameterName, String& defaultSource,
                                  TIBCTransaction* transaction = nullptr);
bool ProcedureParameterHasDefault(TIBCConnection& connection, const String& procedureName,
                                  const String& parameterName, TIBCTransaction* transaction = nullptr);

// ---------------------------------------------------------------- DDL and privileges
// (UMIBDACDatabaseClassHelpers_ddl.cpp). Statements run with ExecStatement in the given
// transaction (none: the connection's default one); nothing is committed here.

// Identifiers in statements. QuoteIdentifier: the name exactly, in double quotes (inner
// quotes doubled). SqlIdentifier: the name as the server reads it written bare, but
// delimited so that no name can change the statement: a regular identifier becomes its
// upper case in quotes, a name already in double quotes stays, anything else is quoted
// exactly.
String QuoteIdentifier(const String& name);
String SqlIdentifier(const String& name);
// The name as the server stores it when a statement names it through SqlIdentifier.
String StoredIdentifier(const String& name);

// The grant/revoke keyword of an object type: VIEW, TRIGGER, PROCEDURE, ROLE; other codes
// raise "Neznámý typ databázového objektu %d" (without connection prefix).
String ObjectTypeKeyword(TFBDBObjectType objectType);


class IMDBProgress;  // the progress protocol (UMDBUtilsIntf.h)

// Receives the lines a trigger operation reports; an empty one means no report.
using TMDBReportProc = std::function<void(const String& message)>;
// The lines go to a progress receiver (IMDBProgress) as pkMsg notifications with a null
// data value; a null receiver gets nothing.
template <class TProgress>
TMDBReportProc ProgressReport(TProgress* progress) {
  if (!progress) return nullptr;
  // {} is the first kind, pkMsg.
  return [progress](const String& message) { progress->ShowProgress({}, Variant::Null(), message); };
}

// Structure.
void CreateDomain(TIBCConnection& connection, const String& domainName, const String& dataType,
                  const String& description, TIBCTransaction* transaction = nullptr);
void DropDomain(TIBCConnection& connection, const String& domainName, TIBCTransaction* transaction = nullptr);
// Adds the column at the 1-based position, with its description (COMMENT ON from 2.0).
void AddField(TIBCConnection& connection, const String& table, const String& field, const String& dataType,
              const String& description, int position, TIBCTransaction* transaction = nullptr);
void DropField(TIBCConnection& connection, const String& table, const String& field,
               TIBCTransaction* transaction = nullptr);
// newSource holds the whole new definition ("computed by (...)"); the column must be
// computed already.
void AlterComputedField(TIBCConnection& connection, const String& table, const String& field,
                        const String& newSource, TIBCTransaction* transaction = nullptr);
void CreateGenerator(TIBCConnection& connection, const String& generatorName, int64_t startValue,
                     const String& description, TIBCTransaction* transaction = nullptr);
void SetGenerator(TIBCConnection& connection, const String& generatorName, int64_t value,
                  TIBCTransaction* transaction = nullptr);
// columns: the column names separated by commas.
void CreateIndex(TIBCConnection& connection, const String& indexName, const String& table, const String& columns,
                 const String& description = String(), bool unique = false, bool descending = false,
                 TIBCTransaction* transaction = nullptr);
void CreateRole(TIBCConnection& connection, const String& roleName, const String& description = String(),
                TIBCTransaction* transaction = nullptr);
// An empty description clears it. A column is named "TABLE.FIELD".
void SetObjectDescription(TIBCConnection& connection, const String& objectName, const String& description,
                          TFBDBObjectType objectType, TIBCTransaction* transaction = nullptr);

// Triggers.
void SetTriggerActive(TIBCConnection& connection, const String& triggerName, bool active,
                      const TMDBReportProc& report = nullptr, TIBCTransaction* transaction = nullptr);
// Every user trigger (database triggers too when asked) not in the ignore list, in the
// order the server lists them; answers their number.
int ActivateTriggers(TIBCConnection& connection, bool includeDatabaseTriggers, const TMDBStringArray& ignore = {},
                     const TMDBReportProc& report = nullptr, TIBCTransaction* transaction = nullptr);
int DeactivateTriggers(TIBCConnection& connection, bool includeDatabaseTriggers, const TMDBStringArray& ignore = {},
                       const TMDBReportProc& report = nullptr, TIBCTransaction* transaction = nullptr);

// Privileges of a user (or procedure, trigger, view, role: userType) on an object.
TFBDBPrivileges GetPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                              TFBDBObjectType userType, TFBDBObjectType objectType,
                              TIBCTransaction* transaction = nullptr);
// Grants the set (nothing when empty); answers the privileges afterwards.
TFBDBPrivileges GrantPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                                TFBDBObjectType userType, TFBDBObjectType objectType, TFBDBPrivileges privileges,
                                TIBCTransaction* transaction = nullptr);
void RevokeAllPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                         TFBDBObjectType userType, TFBDBObjectType objectType, TIBCTransaction* transaction = nullptr);
void SetPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                   TFBDBObjectType userType, TFBDBObjectType objectType, TFBDBPrivileges privileges,
                   TIBCTransaction* transaction = nullptr);
void GrantRole(TIBCConnection& connection, const String& userName, const String& roleName,
               TIBCTransaction* transaction = nullptr);
void RevokeRole(TIBCConnection& connection, const String& userName, const String& roleName,
                TIBCTransaction* transaction = nullptr);

// Server users, through the server's security service configured from the connection;
// administrator name and password replace the connection's login when both are given.
// Add and modify then grant or revoke RDB$ADMIN in the connected database (2.5 and later).
void AddServerUser(TIBCConnection& connection, const TMDBServerUser& user, const String& password,
                   const String& adminName, const String& adminPassword);
void ModifyServerUser(TIBCConnection& connection, const TMDBServerUser& user, const String& password,
                      const String& adminName, const String& adminPassword);
// User names compare as the server stores them: without letter case.
bool ServerUserExists(TIBCConnection& connection, const TMDBServerUser& user, const String& adminName,
                      const String& adminPassword);
