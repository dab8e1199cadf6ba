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
  TfsTok Op = TfsTok::Eof;  // operator of Binary and Unary; kTo or kDownto of For
  String Name;              // identifier as written, literal text
  String Upper;             // identifier in upper case
  int64_t IntValue = 0;
  double FloatValue = 0;
  bool IsFunction = false;  // Routine: a function (it has a result type)
  bool IsForward = false;   // Routine: a forward declaration without a body
  bool IsDynamic = false;   // TypeArray: "array of T" without bounds
  TfsParamMode Mode = TfsParamMode::Value;
  std::vector<String> Names;   // declared names (VarDecl, Param), as written
  std::vector<int> NameCols;   // their columns
  std::vector<TfsNode*> Kids;  // arguments, statements, elements, ranges, case items,
                               // handlers, with-objects, parameters, declarations
  std::vector<TfsNode*> Decls; // local declarations of a routine

  // The parts of a node; each kind uses the few that apply to it.
  TfsNode* Left = nullptr;        // Binary: left operand
  TfsNode* Right = nullptr;       // Binary: right operand
  TfsNode* Operand = nullptr;     // Unary
  TfsNode* Base = nullptr;        // Call, Index, Member: what is called, indexed or selected
  TfsNode* Low = nullptr;         // Range
  TfsNode* High = nullptr;        // Range
  TfsNode* Cond = nullptr;        // If, While, Repeat (until)
  TfsNode* Then = nullptr;        // If
  TfsNode* Else = nullptr;        // If, Case, TryExcept (the else part, or all of except)
  TfsNode* Selector = nullptr;    // Case
  TfsNode* Target = nullptr;      // Assign: left side; For: the counter
  TfsNode* Value = nullptr;       // Assign: right side; ExprStmt, Raise: the expression;
                                  // ConstDecl: the value; VarDecl: the initialiser;
                                  // Param: the default
  TfsNode* From = nullptr;        // For
  TfsNode* To = nullptr;          // For
  TfsNode* Body = nullptr;        // While, For, CaseItem, OnHandler, With, Routine,
                                  // Program; TryExcept, TryFinally: the guarded block
  TfsNode* Finally = nullptr;     // TryFinally
  TfsNode* TypeRef = nullptr;     // VarDecl, ConstDecl, TypeDecl, Param: the declared type;
                                  // TypeArray, TypeSet: the element type; OnHandler: the class
  TfsNode* ResultType = nullptr;  // Routine (function)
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
