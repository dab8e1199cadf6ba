// Lexical work on SQL text done on our side: finding :NAME parameters and splitting a
// script into statements. Quoted text ('...', "...") and comments (-- and /* */) are
// skipped by both.
#pragma once

#include <vector>

#include "rtl/ustring.h"

struct TIBCParsedSQL {
  String Text;                     // every parameter replaced by '?'
  std::vector<String> Positions;   // the parameter name at each '?', in order ("" for a bare '?')
  std::vector<size_t> Offsets;     // where each of those '?' stands in Text
};

// Replaces :NAME (and :"Quoted name") markers by '?'. PSQL bodies keep their :variables:
// in CREATE/ALTER/RECREATE of procedures, triggers, functions and packages nothing is
// replaced, and in EXECUTE BLOCK only the part before the body's AS.
TIBCParsedSQL ParseSQLParams(StringView sql);

struct TIBCScriptStatement {
  String Text;   // trimmed, without the terminator
  int Line = 0;  // 1-based line where the statement starts
};

// Splits a script at its terminator (";" at first), honouring SET TERM: a "SET TERM x ;"
// statement (ended by the current terminator) changes it and is not returned. Empty
// statements are dropped; a last statement without terminator is kept.
std::vector<TIBCScriptStatement> SplitSQLScript(StringView script);
