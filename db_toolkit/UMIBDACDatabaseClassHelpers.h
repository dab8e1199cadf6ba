// Operations on an open Firebird connection: guards, statement primitives, server
// information and read-only metadata queries. None of them commits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dataaccess/ibdac.h"
#include "db_toolkit/UMIBDACTypes.h"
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
