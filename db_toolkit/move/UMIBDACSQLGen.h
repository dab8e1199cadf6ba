// TMIBDACSQLGen: tells SQL statement texts apart by their leading keywords, and builds the
// select, insert and update-or-insert statements a table copy runs. A small scanner of
// comments, blanks and tokens; it does not parse SQL.
#pragma once

#include <memory>

#include "dataaccess/ibdac.h"
#include "rtl/classes.h"
#include "rtl/ustring.h"

// The ordinal values are stored and compared; keep the order.
enum TSQLKind {
  skUnknown,
  skSelect,
  skUpdate,
  skInsert,
  skDelete,
  skExecuteProc,
  skDDL,  // never produced by the classifier
  skExecuteBlock,
  skUpdateOrInsert
};

class TMIBDACSQLGen {
 public:
  explicit TMIBDACSQLGen(String name = String());
  ~TMIBDACSQLGen();
  TMIBDACSQLGen(const TMIBDACSQLGen&) = delete;
  TMIBDACSQLGen& operator=(const TMIBDACSQLGen&) = delete;

  String Name;
  // The connection is forgotten when it is destroyed while assigned.
  TIBCConnection* Connection() const;
  void SetConnection(TIBCConnection* connection);

  // Positions are 1-based character indexes into the text.
  // Moves position past blanks and comments; limit is capped at the text's length.
  static void SkipCommentsAndBlanks(StringView text, int limit, int& position);
  // The next token after blanks and comments; empty at the end of the text.
  static String GetSQLToken(StringView text, int& position);
  // The keyword as a whole word at or after the position (letter case ignored).
  static bool IsClause(StringView keyword, StringView text, int position);
  static bool IsQuotedToken(StringView token);

  static bool IsSelect(StringView text, int position);
  static bool IsUpdate(StringView text, int position);
  static bool IsInsert(StringView text, int position);
  static bool IsDelete(StringView text, int position);
  static bool IsExecute(StringView text, int position);
  static bool IsUpdateOrInsert(StringView text, int position);
  static bool IsExecuteProc(StringView text, int position);
  static bool IsExecuteBlock(StringView text, int position);
  static TSQLKind GetSQLKind(StringView text, int position = 1);

  // Names and fields are inserted as passed: a caller with names from a database delimits
  // them first. A parameter is the field with a leading ":".
  static String GetReturningValuesClause(const TStringList* names);
  static String GetTableSelectSQL(const String& table, const TStringList& fields, const String& whereClause);
  static String GetTableInsertSQL(const String& table, const TStringList& fields, const TStringList* returning);
  // Firebird 2.1 or later; rows are matched by the table's primary key.
  static String GetTableUpdateOrInsertSQL(TIBCConnection& connection, const String& table,
                                          const TStringList& fields, const TStringList* returning);
  // The table's columns that are not computed, in the server's order; their number.
  static int GetWriteableFields(TIBCConnection& connection, TIBCTransaction* transaction, const String& table,
                                TStringList& fields);

 private:
  // A statement is told when its connection is destroyed; this one only holds the link.
  std::unique_ptr<TIBCSQL> FConnection;
};
