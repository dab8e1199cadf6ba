// Tokens of the Pascal-syntax script language, each with the line and column it starts at.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/ustring.h"

enum class TfsTok : uint8_t {
  Eof, Ident, Int, Float, Str,
  // operators and punctuation
  Plus, Minus, Star, Slash, Eq, Ne, Lt, Gt, Le, Ge, Assign, LParen, RParen, LBracket,
  RBracket, Comma, Semi, Colon, Dot, DotDot, Caret, At,
  // keywords
  kAnd, kArray, kAs, kBegin, kCase, kClass, kConst, kDiv, kDo, kDownto, kElse, kEnd,
  kExcept, kFinally, kFor, kFunction, kIf, kIn, kIs, kMod, kNil, kNot, kOf, kOr,
  kOut, kProcedure, kProgram, kRaise, kRecord, kRepeat, kSet, kShl, kShr, kThen, kTo,
  kTry, kType, kUntil, kUses, kVar, kWhile, kWith, kXor, kForward
};

struct TfsToken {
  TfsTok Kind = TfsTok::Eof;
  int Line = 1;
  int Col = 1;
  String Text;   // identifier as written, or the value of a string literal
  String Upper;  // identifier in upper case
  int64_t IntValue = 0;
  double FloatValue = 0;
};

// Thrown by the lexer, parser and resolver: the first compile error.
struct TfsCompileError {
  int Line;
  int Col;
  String Message;
};

// Splits the whole source into tokens; raises TfsCompileError on a bad character,
// an unterminated string or comment.
std::vector<TfsToken> fsTokenize(StringView source);

// Text of a token kind for messages ("';'", "'END'", "identifier").
String fsTokName(TfsTok kind);
String fsUpper(StringView s);
