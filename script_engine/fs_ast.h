// Syntax tree of a script: plain nodes owned by one arena, each with its source position.
#pragma once

#include <memory>
#include <vector>

#include "script_engine/fs_lexer.h"

enum class TfsNK : uint8_t {
  // expressions
  IntLit, FloatLit, StrLit, Nil, Name, Binary, Unary, Call, Index, Member, SetCons, Range,
  // type expressions
  TypeName, TypeArray, TypeSet,
  // statements
  Assign, ExprStmt, Block, If, While, Repeat, For, Case, CaseItem, TryExcept, TryFinally,
  OnHandler, Raise, With, Empty,
  // declarations
  VarDecl, ConstDecl, TypeDecl, Routine, Param, Program
};

enum class TfsParamMode : uint8_t { Value, Var, Const, Out };

struct TfsNode {
  TfsNK Kind;
  int Line = 0;
  int Col = 0;
  TfsTok Op = TfsTok::Eof;  // operator of Binary/Unary; Downto flag of For (kDownto)
  String Name;              // identifier as written, literal text
  String Upper;             // identifier in upper case
  int64_t IntValue = 0;
  double FloatValue = 0;
  bool Flag = false;        // function (Routine), forward (Routine), dynamic (TypeArray)
  TfsParamMode Mode = TfsParamMode::Value;
  std::vector<String> Names;   // declared names (VarDecl, Param), as written
  std::vector<int> NameCols;   // their columns
  std::vector<TfsNode*> Kids;  // arguments, statements, elements, ranges, declarations
  std::vector<TfsNode*> Decls; // local declarations of a routine
  TfsNode* A = nullptr;        // base / condition / target / type / header
  TfsNode* B = nullptr;        // right operand / then / value / body / init
  TfsNode* C = nullptr;        // else / finally / result type
  TfsNode* D = nullptr;        // routine body
};

struct TfsAst {
  std::vector<std::unique_ptr<TfsNode>> Arena;
  TfsNode* Root = nullptr;
  TfsNode* New(TfsNK kind, int line, int col) {
    Arena.push_back(std::make_unique<TfsNode>());
    TfsNode* n = Arena.back().get();
    n->Kind = kind;
    n->Line = line;
    n->Col = col;
    return n;
  }
};

// Parses a whole program (optional "program" header and "uses", declarations, the main
// block ending with "end."). Raises TfsCompileError.
void fsParseProgram(StringView source, TfsAst& ast);
// Parses one routine header as a host declares it ("function Foo(var a: Integer): string").
TfsNode* fsParseHeader(StringView declaration, TfsAst& ast);
// Deepest nesting of blocks and expressions a script may use.
constexpr int fsMaxNesting = 1000;
