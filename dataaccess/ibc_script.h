// TIBCScript: runs an SQL script statement by statement in one transaction.
#pragma once

#include <functional>

#include "dataaccess/ibc_sql_parse.h"
#include "dataaccess/ibc_statement.h"

class TIBCScript {
 public:
  explicit TIBCScript(TIBCConnection* connection = nullptr, String name = String());

  String Name;
  String SQL;  // the script text
  // Commit after every DDL statement. Off: the script's work stays in its transaction
  // for the caller to commit or roll back.
  bool AutoDDL = true;
  TIBCConnection* Connection = nullptr;
  TIBCTransaction* Transaction = nullptr;  // null: the connection's default
  TIBCQuery* DataSet = nullptr;            // selects of the script run through it when set
  // Called before each statement runs.
  std::function<void(const TIBCScriptStatement&)> BeforeExecute;

  // Splits SQL and runs the statements in order. Client commands are handled here:
  // COMMIT [WORK], ROLLBACK [WORK], SET AUTODDL ON|OFF; SET NAMES, SET SQL DIALECT and
  // the isql display settings are ignored. Stops at the first failing statement with
  // the server's error unchanged; the transaction is left as it is for the caller.
  void Execute();

  // The statement that failed in the last Execute (Line 0 when none failed).
  const TIBCScriptStatement& ErrorStatement() const { return FError; }

 private:
  bool RunClientCommand(const String& text, TIBCTransaction& transaction);
  TIBCScriptStatement FError;
};
