// Executable nodes the compiler builds from the resolved tree: typed fast paths for
// ordinals and floats, counted values for strings, variants, objects and arrays. Their
// bodies live in fs_run_expr.cpp and fs_run_stmt.cpp; call nodes are in fs_calls.h.
#pragma once

#include "script_engine/fs_exec.h"

namespace fs {

// ---- constants and variables ----

struct ConstE : Expr {
  Value V;
  explicit ConstE(Value v) : V(std::move(v)) { Const = true; }
  void Eval(Ctx&, Value& out) override;
  int64_t EvalInt(Ctx&) override;
  double EvalFloat(Ctx&) override;
};

struct LocalE : Expr {
  int S;
  explicit LocalE(int s) : S(s) {}
  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
  Value* Addr(Ctx& c) override;
  bool IsVariable() const override { return true; }
};
struct GlobalE : Expr {
  int S;
  explicit GlobalE(int s) : S(s) {}
  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
  Value* Addr(Ctx& c) override;
  bool IsVariable() const override { return true; }
};
struct OuterE : Expr {
  int Hops, S;
  OuterE(int hops, int s) : Hops(hops), S(s) {}
  Value* Slot(Ctx& c);
  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
  Value* Addr(Ctx& c) override;
  bool IsVariable() const override { return true; }
};
// A var parameter: the slot holds a reference to the caller's variable.
struct RefE : Expr {
  Expr* Inner;  // the slot holding the reference (LocalE or OuterE)
  explicit RefE(Expr* inner) : Inner(inner) {}
  Value* Target(Ctx& c);
  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
  Value* Addr(Ctx& c) override;
  bool IsVariable() const override { return true; }
};

// ---- conversions ----

struct IntToFloatE : FloatExpr {
  Expr* E;
  explicit IntToFloatE(Expr* e) : E(e) {}
  double EvalFloat(Ctx& c) override;
};
struct CharToStrE : Expr {
  Expr* E;
  explicit CharToStrE(Expr* e) : E(e) {}
  void Eval(Ctx& c, Value& out) override;
};
struct ToVarE : Expr {
  Expr* E;
  explicit ToVarE(Expr* e) : E(e) {}
  void Eval(Ctx& c, Value& out) override;
};
struct FromVarE : Expr {
  Expr* E;
  explicit FromVarE(Expr* e) : E(e) {}
  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
};

// ---- operators ----

// Operator nodes of the ordinal and float types, specialised for the common operand
// shapes (a local variable, a constant). Integer ops: Plus, Minus, Star, kDiv, kMod,
// kAnd, kOr, kXor, kShl, kShr and the comparisons; float ops: Plus, Minus, Star, Slash;
// float and string comparisons answer a Boolean of type t.
Expr* NewIntOp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col);
Expr* NewFloatOp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col);
Expr* NewFloatCmp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col);
Expr* NewStrCmp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col);
// The integer operators above whose left operand is a local variable.
struct LocalOpE : IntExpr {
  int S;  // the local's slot
  explicit LocalOpE(int s) : S(s) {}
  // "local := local op x" as one statement storing an integer of kind k.
  virtual Stmt* NewUpdate(TNodeArena& nodes, IntKind k, int line, int col) = 0;
  // "if local cmp constant then ... else ..." as one statement, or nullptr.
  virtual Stmt* NewIf(TNodeArena& nodes, Stmt* then, Stmt* otherwise, int line, int col) = 0;
};

// Boolean and/or with short-cut evaluation.
struct AndB : IntExpr {
  Expr *A, *B;
  AndB(Expr* a, Expr* b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override;
};
struct OrB : IntExpr {
  Expr *A, *B;
  OrB(Expr* a, Expr* b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override;
};
struct NotB : IntExpr {
  Expr* A;
  explicit NotB(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override;
};
struct NotI : IntExpr {
  Expr* A;
  explicit NotI(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override;
};
struct NegI : IntExpr {
  Expr* A;
  explicit NegI(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override;
};
struct NegF : FloatExpr {
  Expr* A;
  explicit NegF(Expr* a) : A(a) {}
  double EvalFloat(Ctx& c) override;
};
struct ConcatE : Expr {
  Expr *A, *B;
  ConcatE(Expr* a, Expr* b) : A(a), B(b) {}
  void Eval(Ctx& c, Value& out) override;
};

struct VarBinE : Expr {
  TfsTok Op;
  Expr *A, *B;
  VarBinE(TfsTok op, Expr* a, Expr* b) : Op(op), A(a), B(b) {}
  void Eval(Ctx& c, Value& out) override;
};
struct VarCmpE : IntExpr {
  TfsTok Op;
  Expr *A, *B;
  VarCmpE(TfsTok op, Expr* a, Expr* b) : Op(op), A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override;
};
struct VarNegE : Expr {
  Expr* A;
  bool IsNot;
  VarNegE(Expr* a, bool isNot) : A(a), IsNot(isNot) {}
  void Eval(Ctx& c, Value& out) override;
};

// Object references compare by identity.
struct CmpObjE : IntExpr {
  Expr *A, *B;
  bool Ne;
  CmpObjE(Expr* a, Expr* b, bool ne) : A(a), B(b), Ne(ne) {}
  int64_t EvalInt(Ctx& c) override;
};

// x in [a, b..c]: elements are evaluated each time unless all are constant.
struct InSetE : IntExpr {
  Expr* X;
  std::vector<std::pair<Expr*, Expr*>> Elems;
  bool AllConst = false;
  std::vector<uint64_t> Bits;  // constant members below 65536
  int64_t EvalInt(Ctx& c) override;
};
// x in S where S is a small set held as a bit mask.
struct InMaskE : IntExpr {
  Expr *X, *S;
  InMaskE(Expr* x, Expr* s) : X(x), S(s) {}
  int64_t EvalInt(Ctx& c) override;
};

// Small-set constructor: a bit mask of the members.
struct SetMaskE : IntExpr {
  std::vector<std::pair<Expr*, Expr*>> Elems;
  int64_t EvalInt(Ctx& c) override;
};

// [a, b, c] as an array: open array arguments, array of const (variants), set of char
// passed to a host (one-character texts).
struct ArrayConsE : Expr {
  std::vector<Expr*> Elems;
  void Eval(Ctx& c, Value& out) override;
};

// ---- indexing ----

struct StrIndexE : IntExpr {
  Expr *S, *Idx;
  StrIndexE(Expr* s, Expr* idx) : S(s), Idx(idx) {}
  int64_t EvalInt(Ctx& c) override;
};

struct ArrIndexE : Expr {
  Expr *A, *Idx;
  bool ZeroBased = false;  // an open array parameter counts from 0 whatever array it got
  bool OwnCopy = false;    // a value parameter: writes go to a copy of the caller's array
  ArrIndexE(Expr* a, Expr* idx) : A(a), Idx(idx) {}
  // Element of an array value (read).
  const Value& Elem(const Value& arr, int64_t i);
  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
  // Element storage for a write: the array itself must be a variable.
  Value* Addr(Ctx& c) override;
};

// A variant holding an array, indexed.
struct VarIndexE : Expr {
  Expr *A, *Idx;
  void Eval(Ctx& c, Value& out) override;
};

// ---- conversions of whole values ----

// An open array parameter given where a dynamic array is expected: counted from 0.
struct OpenToDynE : Expr {
  Expr* A;
  explicit OpenToDynE(Expr* a) : A(a) {}
  void Eval(Ctx& c, Value& out) override;
};

// Array value to array of variants (array of T passed to array of const).
struct ArrToConstE : Expr {
  Expr* A;
  explicit ArrToConstE(Expr* a) : A(a) {}
  void Eval(Ctx& c, Value& out) override;
};
// Ordinal type casts: Integer(x), Char(65), Boolean(1).
struct CastE : IntExpr {
  Expr* A;
  IntKind K;
  bool B;
  CastE(Expr* a, IntKind k, bool b) : A(a), K(k), B(b) {}
  int64_t EvalInt(Ctx& c) override;
};

// ---- statements ----

struct ExprS : Stmt {
  Expr* E;
  explicit ExprS(Expr* e) : E(e) {}
  Flow Exec(Ctx& c) override;
};
// local := ordinal expression, and for over a local counter (the hot loop of most
// scripts), each specialised for the integer kind stored.
Stmt* NewAssignLocalInt(TNodeArena& nodes, int slot, Expr* e, IntKind k, int line, int col);
Stmt* NewForLocal(TNodeArena& nodes, int slot, Expr* from, Expr* to, Stmt* body, bool down, IntKind k, int line,
                  int col);
struct AssignIntS : Stmt {
  Expr *Dst, *E;
  IntKind K;
  AssignIntS(Expr* d, Expr* e, IntKind k) : Dst(d), E(e), K(k) {}
  Flow Exec(Ctx& c) override;
};
struct AssignFloatS : Stmt {
  Expr *Dst, *E;
  AssignFloatS(Expr* d, Expr* e) : Dst(d), E(e) {}
  Flow Exec(Ctx& c) override;
};
struct AssignValS : Stmt {
  Expr *Dst, *E;
  bool CopyArray;  // static arrays are values
  AssignValS(Expr* d, Expr* e, bool copyArray) : Dst(d), E(e), CopyArray(copyArray) {}
  Flow Exec(Ctx& c) override;
};
// s := s + a + b ...: extends s in place when nothing else shares it, so that building a
// string piece by piece costs time in proportion to its length.
struct AppendS : Stmt {
  struct TPiece {
    Expr* E;
    bool IsChar;  // E is a Char expression, appended without a string of its own
  };
  Expr* Dst;  // a plain variable
  std::vector<TPiece> Pieces;
  Flow Exec(Ctx& c) override;
};
// s := s + c for one character: the common loop body of scanners and builders.
struct AppendCharS : Stmt {
  Expr* Dst;  // a plain variable
  Expr* Char;
  Flow Exec(Ctx& c) override;
};
struct StrCharAssignS : Stmt {
  Expr *Str, *Idx, *E;
  StrCharAssignS(Expr* s, Expr* i, Expr* e) : Str(s), Idx(i), E(e) {}
  Flow Exec(Ctx& c) override;
};

struct BlockS : Stmt {
  std::vector<Stmt*> List;
  Flow Exec(Ctx& c) override;
};
struct EmptyS : Stmt {
  Flow Exec(Ctx&) override;
};
struct IfS : Stmt {
  Expr* Cond;
  Stmt *Then, *Else;
  IfS(Expr* c, Stmt* t, Stmt* e) : Cond(c), Then(t), Else(e) {}
  Flow Exec(Ctx& c) override;
};
// An if statement, with the test of a local against a constant done in place.
Stmt* NewIf(TNodeArena& nodes, Expr* cond, Stmt* then, Stmt* otherwise, int line, int col);
struct WhileS : Stmt {
  Expr* Cond;
  Stmt* Body;
  WhileS(Expr* c, Stmt* b) : Cond(c), Body(b) {}
  Flow Exec(Ctx& c) override;
};
struct RepeatS : Stmt {
  Expr* Cond;
  BlockS* Body;
  RepeatS(Expr* c, BlockS* b) : Cond(c), Body(b) {}
  Flow Exec(Ctx& c) override;
};
struct ForS : Stmt {
  Expr *Var, *From, *To;
  Stmt* Body;
  bool Down;
  IntKind K;
  Flow Exec(Ctx& c) override;
};
struct FlowS : Stmt {
  Flow F;
  explicit FlowS(Flow f) : F(f) {}
  Flow Exec(Ctx&) override;
};
// Exit(value): sets Result first.
struct ExitValS : Stmt {
  Stmt* SetResult;
  explicit ExitValS(Stmt* s) : SetResult(s) {}
  Flow Exec(Ctx& c) override;
};

struct CaseIntS : Stmt {
  Expr* Sel;
  struct TItem {
    int64_t Lo, Hi;
    Stmt* Body;
  };
  std::vector<TItem> Items;
  Stmt* Else = nullptr;
  Flow Exec(Ctx& c) override;
};
struct CaseStrS : Stmt {
  Expr* Sel;
  struct TItem {
    String Lo, Hi;
    bool Range;
    Stmt* Body;
  };
  std::vector<TItem> Items;
  Stmt* Else = nullptr;
  Flow Exec(Ctx& c) override;
};

struct TryFinallyS : Stmt {
  Stmt *Body, *Fin;
  Flow Exec(Ctx& c) override;
};
struct TryExceptS : Stmt {
  Stmt* Body;
  struct THandler {
    TfsClass* Cls;
    Expr* Var;  // the "E" of "on E: X do", or nullptr
    Stmt* Body;
  };
  std::vector<THandler> Handlers;
  Stmt* Else = nullptr;  // "else" part, or the whole except part without handlers
  Flow Exec(Ctx& c) override;
  Flow Handle(Ctx& c, const Value& obj, bool& handled);
};
struct RaiseS : Stmt {
  Expr* E = nullptr;  // nullptr: raise the exception being handled again
  Flow Exec(Ctx& c) override;
};
struct WithS : Stmt {
  std::vector<std::pair<Expr*, Expr*>> Bind;  // hidden slot := object
  Stmt* Body;
  Flow Exec(Ctx& c) override;
};

// A statement wrapped as an expression of no value (built-ins like Inc are statements).
struct StmtE : Expr {
  Stmt* Wrapped;
  explicit StmtE(Stmt* s) : Wrapped(s) {}
  void Eval(Ctx& c, Value&) override;
};

}  // namespace fs
