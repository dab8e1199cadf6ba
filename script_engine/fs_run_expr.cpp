// Bodies of the expression nodes: variables, conversions, operators, sets and indexing.
#include <cmath>

#include "script_engine/fs_nodes.h"

namespace fs {

// ---- constants and variables ----

void ConstE::Eval(Ctx&, Value& out) { out = V; }

// Reads the integer member without a look at the tag, so the node must hold an integer-like
// constant; EvalFloat is the one that checks.
int64_t ConstE::EvalInt(Ctx&) { return V.Int; }

// An integer constant may stand where a float is wanted, so it is widened here. The variable nodes
// below do no such conversion.
double ConstE::EvalFloat(Ctx&) { return V.Tag == VT::Int ? static_cast<double>(V.Int) : V.Float; }

void LocalE::Eval(Ctx& c, Value& out) { out = c.CurFrame->Slots[S]; }

int64_t LocalE::EvalInt(Ctx& c) { return c.CurFrame->Slots[S].Int; }

// Reads the float member as it is. An integer variable used in a float expression has to be
// wrapped in IntToFloatE, or the wrong member of the slot would be read.
double LocalE::EvalFloat(Ctx& c) { return c.CurFrame->Slots[S].Float; }

Value* LocalE::Addr(Ctx& c) { return &c.CurFrame->Slots[S]; }

void GlobalE::Eval(Ctx& c, Value& out) { out = c.Globals[S]; }

int64_t GlobalE::EvalInt(Ctx& c) { return c.Globals[S].Int; }

double GlobalE::EvalFloat(Ctx& c) { return c.Globals[S].Float; }

Value* GlobalE::Addr(Ctx& c) { return &c.Globals[S]; }

// Walks Hops links up the Outer chain: with Hops = 2 the slot is in CurFrame->Outer->Outer, with 0
// in the current frame. The chain must be at least Hops long, since no link is checked.
Value* OuterE::Slot(Ctx& c) {
  Frame* f = c.CurFrame;
  for (int h = 0; h < Hops; ++h) f = f->Outer;
  return &f->Slots[S];
}

void OuterE::Eval(Ctx& c, Value& out) { out = *Slot(c); }

int64_t OuterE::EvalInt(Ctx& c) { return Slot(c)->Int; }

double OuterE::EvalFloat(Ctx& c) { return Slot(c)->Float; }

Value* OuterE::Addr(Ctx& c) { return Slot(c); }

// The slot that Inner names holds a pointer to another slot, and the rest of RefE works on that
// one. Reads and writes thus reach the variable that was bound, not the slot holding the pointer.
Value* RefE::Target(Ctx& c) { return Inner->Addr(c)->Ref; }

void RefE::Eval(Ctx& c, Value& out) { out = *Target(c); }

int64_t RefE::EvalInt(Ctx& c) { return Target(c)->Int; }

double RefE::EvalFloat(Ctx& c) { return Target(c)->Float; }

Value* RefE::Addr(Ctx& c) { return Target(c); }

// ---- conversions ----

double IntToFloatE::EvalFloat(Ctx& c) { return static_cast<double>(E->EvalInt(c)); }

// The character code is cut to 16 bits, so one integer always yields a string of exactly one unit.
void CharToStrE::Eval(Ctx& c, Value& out) { out = MkStr(String(1, static_cast<char16_t>(E->EvalInt(c)))); }

// The static type E->T has to go along with the value: integers, booleans and characters share the
// integer slot, and only the type tells ToVariant which kind of variant to make.
void ToVarE::Eval(Ctx& c, Value& out) {
  Value v;
  E->Eval(c, v);
  out = MkVar(ToVariant(v, E->T));
}

// E is evaluated outside the try block, so just the conversion gets this node's position. A
// conversion error of the host thereby becomes a script exception that a try statement in the
// script can handle.
void FromVarE::Eval(Ctx& c, Value& out) {
  Value v;
  E->Eval(c, v);
  try {
    FromVariant(VarOf(v), T, out);
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
}

// Goes through the full Eval into a temporary, so T must be a type that FromVariant stores as an
// integer; EvalFloat likewise needs a float type.
int64_t FromVarE::EvalInt(Ctx& c) {
  Value v;
  Eval(c, v);
  return v.Int;
}

double FromVarE::EvalFloat(Ctx& c) {
  Value v;
  Eval(c, v);
  return v.Float;
}

// ---- operators ----

namespace {

// General form for two arbitrary operands. It passes itself to Op::Do so that a raising operator
// can report the line and column of the node.
template <class Op>
struct BinI : IntExpr {
  Expr *A, *B;
  BinI(Expr* a, Expr* b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t a = A->EvalInt(c);  // operands left to right, as a native compiler does
    return Op::Do(a, B->EvalInt(c), this);
  }
};
// Makes an operator that cannot fail and so ignores its node pointer; callers may pass null for
// it. Compares marks the operators whose result is a truth value, which lets BinILC::NewIf build a
// combined test.
#define FS_IOP(NAME, CMP, EXPR)                              \
  struct NAME {                                              \
    static constexpr bool Raises = false;                    \
    static constexpr bool Compares = CMP;                    \
    static int64_t Do(int64_t a, int64_t b, const Expr* e) { \
      (void)e;                                               \
      return EXPR;                                           \
    }                                                        \
  };
// Add, subtract and multiply go through uint64_t because signed overflow is undefined in C++; the
// result wraps instead. Shift counts outside 0..63 are undefined too and give 0 here. OpShr shifts
// in zeros, so -8 shr 1 is 9223372036854775804, not -4.
FS_IOP(OpAdd, false, static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)))
FS_IOP(OpSub, false, static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)))
FS_IOP(OpMul, false, static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)))
FS_IOP(OpAnd, false, a & b)
FS_IOP(OpOr, false, a | b)
FS_IOP(OpXor, false, a ^ b)
FS_IOP(OpShl, false, (b < 0 || b > 63) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b))
FS_IOP(OpShr, false, (b < 0 || b > 63) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) >> b))
FS_IOP(OpEq, true, a == b)
FS_IOP(OpNe, true, a != b)
FS_IOP(OpLt, true, a < b)
FS_IOP(OpGt, true, a > b)
FS_IOP(OpLe, true, a <= b)
FS_IOP(OpGe, true, a >= b)
#undef FS_IOP
struct OpDiv {
  static constexpr bool Raises = true;  // needs the node's position
  static constexpr bool Compares = false;
  static int64_t Do(int64_t a, int64_t b, const Expr* e) {
    // RaiseScript does not return, so the code below never sees a zero divisor. The node pointer
    // is used here, which is why operators with Raises set must not be run with null.
    if (b == 0) RaiseScript(u"EDivByZero", u"Division by zero", e->Line, e->Col);
    // The lowest int64_t divided by -1 does not fit and would trap on common processors. Negating
    // through uint64_t wraps it back to itself and is right for the other values: 7 div -1 gives
    // -7.
    if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
    return a / b;
  }
};
struct OpMod {
  static constexpr bool Raises = true;
  static constexpr bool Compares = false;
  static int64_t Do(int64_t a, int64_t b, const Expr* e) {
    if (b == 0) RaiseScript(u"EDivByZero", u"Division by zero", e->Line, e->Col);
    // The remainder by -1 is 0 for each a, and taking this way out avoids the same overflow as in
    // OpDiv. Otherwise the sign follows the dividend: -7 mod 2 is -1.
    if (b == -1) return 0;
    return a % b;
  }
};

// A node of template N for operator Op storing an integer of kind k.
template <template <class, IntKind> class N, class Op, class... A>
Stmt* NewUpdateByKind(TNodeArena& nodes, IntKind k, int line, int col, A... args) {
  // Turns the run-time kind into a template argument, so the node built has its kind fixed and
  // does not choose one on each execution. I8 is reached through default, as is a kind not listed.
  switch (k) {
    case IntKind::I64: return nodes.NewStmt<N<Op, IntKind::I64>>(line, col, args...);
    case IntKind::I32: return nodes.NewStmt<N<Op, IntKind::I32>>(line, col, args...);
    case IntKind::U32: return nodes.NewStmt<N<Op, IntKind::U32>>(line, col, args...);
    case IntKind::U16: return nodes.NewStmt<N<Op, IntKind::U16>>(line, col, args...);
    case IntKind::U8: return nodes.NewStmt<N<Op, IntKind::U8>>(line, col, args...);
    case IntKind::I16: return nodes.NewStmt<N<Op, IntKind::I16>>(line, col, args...);
    default: return nodes.NewStmt<N<Op, IntKind::I8>>(line, col, args...);
  }
}

// local := local op constant, local := local op x: the counters and sums of loops.
template <class Op, IntKind Kind>
struct UpdateLocalConstS : Stmt {
  int S;
  int64_t K;
  UpdateLocalConstS(int s, int64_t k) : S(s), K(k) {}
  Flow Exec(Ctx& c) override {
    Value& v = c.CurFrame->Slots[S];
    // The null node is allowed because NewUpdate refuses operators that raise. The result is
    // computed in 64 bits and then reduced to the kind of the variable.
    v.Int = Truncate(Kind, Op::Do(v.Int, K, nullptr));
    return flNormal;
  }
};
template <class Op, IntKind Kind>
struct UpdateLocalS : Stmt {
  int S;
  Expr* B;
  UpdateLocalS(int s, Expr* b) : S(s), B(b) {}
  Flow Exec(Ctx& c) override {
    // The old value is taken before B runs, since B may call code that changes the variable. With
    // i = 5, i := i + f, where f sets i to 100 and returns 1, stores 6.
    int64_t a = c.CurFrame->Slots[S].Int;
    int64_t r = Op::Do(a, B->EvalInt(c), nullptr);
    c.CurFrame->Slots[S].Int = Truncate(Kind, r);
    return flNormal;
  }
};

// if local cmp constant then ... else ...: the tests that end recursions and loops.
template <class Op>
struct IfLocalConstS : Stmt {
  int S;
  int64_t K;
  Stmt *Then, *Else;
  IfLocalConstS(int s, int64_t k, Stmt* then, Stmt* otherwise) : S(s), K(k), Then(then), Else(otherwise) {}
  Flow Exec(Ctx& c) override {
    // A missing branch is a null pointer and counts as an empty statement. The flow of the chosen
    // branch is handed up, so a break or exit inside it reaches the enclosing loop or routine.
    if (Op::Do(c.CurFrame->Slots[S].Int, K, nullptr)) return Then ? Then->Exec(c) : flNormal;
    return Else ? Else->Exec(c) : flNormal;
  }
};

// Specialised forms for the common operands: a local variable, a constant.
template <class Op>
struct BinILC : LocalOpE {
  int64_t K;
  BinILC(int s, int64_t k) : LocalOpE(s), K(k) {}
  int64_t EvalInt(Ctx& c) override { return Op::Do(c.CurFrame->Slots[S].Int, K, this); }
  // Builds local := local op constant with S as both operand and target, so the caller must have
  // checked that the target slot is S. Null tells NewAssignLocalInt to use the plain assignment.
  Stmt* NewUpdate(TNodeArena& nodes, IntKind k, int line, int col) override {
    if constexpr (Op::Raises) return nullptr;  // div and mod report where they fail
    else return NewUpdateByKind<UpdateLocalConstS, Op>(nodes, k, line, col, S, K);
  }
  // Null for operators that do not compare, and the NewIf function then falls back to IfS. A test
  // such as i and 1 takes that road.
  Stmt* NewIf(TNodeArena& nodes, Stmt* then, Stmt* otherwise, int line, int col) override {
    if constexpr (!Op::Compares) return nullptr;
    else return nodes.NewStmt<IfLocalConstS<Op>>(line, col, S, K, then, otherwise);
  }
};
template <class Op>
struct BinILL : IntExpr {
  int S1, S2;
  BinILL(int a, int b) : S1(a), S2(b) {}
  // Two plain slot reads run no script code in between, so their order does not matter here.
  int64_t EvalInt(Ctx& c) override { return Op::Do(c.CurFrame->Slots[S1].Int, c.CurFrame->Slots[S2].Int, this); }
};
template <class Op>
struct BinILX : LocalOpE {
  Expr* B;
  BinILX(int s, Expr* b) : LocalOpE(s), B(b) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t a = c.CurFrame->Slots[S].Int;  // before B, which may change it
    return Op::Do(a, B->EvalInt(c), this);
  }
  Stmt* NewUpdate(TNodeArena& nodes, IntKind k, int line, int col) override {
    if constexpr (Op::Raises) return nullptr;
    else return NewUpdateByKind<UpdateLocalS, Op>(nodes, k, line, col, S, B);
  }
  // The combined test exists just for a local against a constant; with an arbitrary right operand
  // the ordinary IfS is used.
  Stmt* NewIf(TNodeArena&, Stmt*, Stmt*, int, int) override { return nullptr; }
};
template <class Op>
struct BinIXC : IntExpr {
  Expr* A;
  int64_t K;
  BinIXC(Expr* a, int64_t k) : A(a), K(k) {}
  // K has no side effects, so only A needs evaluating.
  int64_t EvalInt(Ctx& c) override { return Op::Do(A->EvalInt(c), K, this); }
};

template <class Op>
struct BinF : FloatExpr {
  Expr *A, *B;
  BinF(Expr* a, Expr* b) : A(a), B(b) {}
  double EvalFloat(Ctx& c) override {
    double a = A->EvalFloat(c);
    return Op::Do(a, B->EvalFloat(c), this);
  }
};
struct FAdd {
  static double Do(double a, double b, const Expr*) { return a + b; }
};
struct FSub {
  static double Do(double a, double b, const Expr*) { return a - b; }
};
struct FMul {
  static double Do(double a, double b, const Expr*) { return a * b; }
};
struct FDiv {
  static double Do(double a, double b, const Expr* e) {
    // Negative zero compares equal to 0 and is caught as well. Zero or NaN divided by zero raises
    // EInvalidOp, while 1 / 0 raises EZeroDivide; infinities are therefore not produced by a zero
    // divisor.
    if (b == 0) {
      if (a == 0 || std::isnan(a)) RaiseScript(u"EInvalidOp", u"Invalid floating point operation", e->Line, e->Col);
      RaiseScript(u"EZeroDivide", u"Floating point division by zero", e->Line, e->Col);
    }
    return a / b;
  }
};
template <class Op>
struct CmpF : IntExpr {
  Expr *A, *B;
  CmpF(Expr* a, Expr* b) : A(a), B(b) {}
  // Yields 0 or 1. When an operand is NaN, C++ comparison rules apply: FNe gives 1 and the other
  // five give 0.
  int64_t EvalInt(Ctx& c) override {
    double a = A->EvalFloat(c);
    return Op::Do(a, B->EvalFloat(c));
  }
};
struct FEq { static bool Do(double a, double b) { return a == b; } };
struct FNe { static bool Do(double a, double b) { return a != b; } };
struct FLt { static bool Do(double a, double b) { return a < b; } };
struct FGt { static bool Do(double a, double b) { return a > b; } };
struct FLe { static bool Do(double a, double b) { return a <= b; } };
struct FGe { static bool Do(double a, double b) { return a >= b; } };

template <class Op>
struct CmpS : IntExpr {
  Expr *A, *B;
  CmpS(Expr* a, Expr* b) : A(a), B(b) {}
  // Both strings are held in local values while they are compared, so the references from StrOf
  // stay valid. The operator structs look only at the sign of the result of compare.
  int64_t EvalInt(Ctx& c) override {
    Value a, b;
    A->Eval(c, a);
    B->Eval(c, b);
    return Op::Do(StrOf(a).compare(StrOf(b)));
  }
};
struct SEq { static bool Do(int r) { return r == 0; } };
struct SNe { static bool Do(int r) { return r != 0; } };
struct SLt { static bool Do(int r) { return r < 0; } };
struct SGt { static bool Do(int r) { return r > 0; } };
struct SLe { static bool Do(int r) { return r <= 0; } };
struct SGe { static bool Do(int r) { return r >= 0; } };


// The operator for op on operands of the shapes at hand.
template <template <class> class N, class Eq, class Ne, class Lt, class Gt, class Le, class Ge>
Expr* NewCmp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col) {
  // Shared by float and string comparison, which differ just in the node template and the six
  // operator types. Whatever is not listed becomes >=, so callers must pass comparison operators
  // only.
  switch (op) {
    case TfsTok::Eq: return nodes.NewExpr<N<Eq>>(t, line, col, a, b);
    case TfsTok::Ne: return nodes.NewExpr<N<Ne>>(t, line, col, a, b);
    case TfsTok::Lt: return nodes.NewExpr<N<Lt>>(t, line, col, a, b);
    case TfsTok::Gt: return nodes.NewExpr<N<Gt>>(t, line, col, a, b);
    case TfsTok::Le: return nodes.NewExpr<N<Le>>(t, line, col, a, b);
    default: return nodes.NewExpr<N<Ge>>(t, line, col, a, b);
  }
}

template <class Op>
Expr* NewIntShaped(TNodeArena& nodes, Type* t, Expr* a, Expr* b, int line, int col) {
  // Picks the cheapest node for the operand shapes: i + 1 becomes BinILC, i + j BinILL, i + f(x)
  // BinILX, f(x) + 1 BinIXC, and the rest, such as 1 + i, BinI.
  auto* la = dynamic_cast<LocalE*>(a);
  auto* lb = dynamic_cast<LocalE*>(b);
  // The static_cast relies on Const being set on ConstE nodes alone; a new node class that sets
  // the flag would be read as the wrong type.
  if (la && b->Const) return nodes.NewExpr<BinILC<Op>>(t, line, col, la->S, static_cast<ConstE*>(b)->V.Int);
  if (la && lb) return nodes.NewExpr<BinILL<Op>>(t, line, col, la->S, lb->S);
  if (la) return nodes.NewExpr<BinILX<Op>>(t, line, col, la->S, b);
  if (b->Const && !a->Const) return nodes.NewExpr<BinIXC<Op>>(t, line, col, a, static_cast<ConstE*>(b)->V.Int);
  return nodes.NewExpr<BinI<Op>>(t, line, col, a, b);
}

}  // namespace

// Arithmetic, bitwise and comparison operators on integers meet here. The default makes >=, so an
// operator without a case of its own would silently turn into a comparison.
Expr* NewIntOp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col) {
  switch (op) {
    case TfsTok::Plus: return NewIntShaped<OpAdd>(nodes, t, a, b, line, col);
    case TfsTok::Minus: return NewIntShaped<OpSub>(nodes, t, a, b, line, col);
    case TfsTok::Star: return NewIntShaped<OpMul>(nodes, t, a, b, line, col);
    case TfsTok::kDiv: return NewIntShaped<OpDiv>(nodes, t, a, b, line, col);
    case TfsTok::kMod: return NewIntShaped<OpMod>(nodes, t, a, b, line, col);
    case TfsTok::kAnd: return NewIntShaped<OpAnd>(nodes, t, a, b, line, col);
    case TfsTok::kOr: return NewIntShaped<OpOr>(nodes, t, a, b, line, col);
    case TfsTok::kXor: return NewIntShaped<OpXor>(nodes, t, a, b, line, col);
    case TfsTok::kShl: return NewIntShaped<OpShl>(nodes, t, a, b, line, col);
    case TfsTok::kShr: return NewIntShaped<OpShr>(nodes, t, a, b, line, col);
    case TfsTok::Eq: return NewIntShaped<OpEq>(nodes, t, a, b, line, col);
    case TfsTok::Ne: return NewIntShaped<OpNe>(nodes, t, a, b, line, col);
    case TfsTok::Lt: return NewIntShaped<OpLt>(nodes, t, a, b, line, col);
    case TfsTok::Gt: return NewIntShaped<OpGt>(nodes, t, a, b, line, col);
    case TfsTok::Le: return NewIntShaped<OpLe>(nodes, t, a, b, line, col);
    default: return NewIntShaped<OpGe>(nodes, t, a, b, line, col);
  }
}

// Each operator other than plus, minus and star ends up as a division, so the caller has to filter
// what it passes.
Expr* NewFloatOp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col) {
  switch (op) {
    case TfsTok::Plus: return nodes.NewExpr<BinF<FAdd>>(t, line, col, a, b);
    case TfsTok::Minus: return nodes.NewExpr<BinF<FSub>>(t, line, col, a, b);
    case TfsTok::Star: return nodes.NewExpr<BinF<FMul>>(t, line, col, a, b);
    default: return nodes.NewExpr<BinF<FDiv>>(t, line, col, a, b);
  }
}

Expr* NewFloatCmp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col) {
  return NewCmp<CmpF, FEq, FNe, FLt, FGt, FLe, FGe>(nodes, op, t, a, b, line, col);
}

Expr* NewStrCmp(TNodeArena& nodes, TfsTok op, Type* t, Expr* a, Expr* b, int line, int col) {
  return NewCmp<CmpS, SEq, SNe, SLt, SGt, SLe, SGe>(nodes, op, t, a, b, line, col);
}

// ---- logic, strings, variants, objects ----

int64_t AndB::EvalInt(Ctx& c) { return A->EvalInt(c) && B->EvalInt(c); }

// The right operand runs only if the left one is 0; AndB stops in the same way on a left 0. The
// result is 0 or 1 whatever the operands hold.
int64_t OrB::EvalInt(Ctx& c) { return A->EvalInt(c) || B->EvalInt(c); }

int64_t NotB::EvalInt(Ctx& c) { return !A->EvalInt(c); }

// Flips all 64 bits, so 0 becomes -1, where NotB makes it 1. The two must not be swapped for
// boolean operands.
int64_t NotI::EvalInt(Ctx& c) { return ~A->EvalInt(c); }

// Negation through uint64_t lets the lowest int64_t wrap to itself instead of overflowing.
int64_t NegI::EvalInt(Ctx& c) { return static_cast<int64_t>(0 - static_cast<uint64_t>(A->EvalInt(c))); }

double NegF::EvalFloat(Ctx& c) { return -A->EvalFloat(c); }

void ConcatE::Eval(Ctx& c, Value& out) {
  Value a, b;
  A->Eval(c, a);
  B->Eval(c, b);
  const String& sa = StrOf(a);
  const String& sb = StrOf(b);
  // An empty side hands the other string over without copying. These two tests also ensure that
  // both values own a string object below, where a.Counted is dereferenced unchecked.
  if (sb.empty()) {
    out = std::move(a);
    return;
  }
  if (sa.empty()) {
    out = std::move(b);
    return;
  }
  // The limit is checked before either way of joining, so a string that is too long is refused
  // before memory is taken for it.
  CheckStrLen(c, sa.size() + sb.size(), Line, Col);
  if (a.Counted->Refs == 1) {  // a temporary: extend it in place
    static_cast<StrObj*>(a.Counted)->S += sb;
    out = std::move(a);
    return;
  }
  // The left string is shared, for instance with the variable it came from, and must stay as it
  // is. This also covers s + s, where a and b hold the same object.
  String r;
  r.reserve(sa.size() + sb.size());
  r += sa;
  r += sb;
  out = MkStr(std::move(r));
}

void VarBinE::Eval(Ctx& c, Value& out) {
  Value a, b;
  A->Eval(c, a);
  B->Eval(c, b);
  // Only the operator is inside the try block. A host error such as EDivByZero from VarBinary
  // leaves as a script exception with this node's line and column.
  try {
    out = MkVar(VarBinary(Op, VarOf(a), VarOf(b)));
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
}

int64_t VarCmpE::EvalInt(Ctx& c) {
  Value a, b;
  A->Eval(c, a);
  B->Eval(c, b);
  try {
    return VarCompare(Op, VarOf(a), VarOf(b));
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
}

void VarNegE::Eval(Ctx& c, Value& out) {
  Value a;
  A->Eval(c, a);
  try {
    const Variant& v = VarOf(a);
    // Null stays Null for both minus and not. For not, a Boolean is inverted logically while other
    // types are taken as integers and have their bits flipped, so not 5 gives -6.
    if (v.IsNull()) {
      out = MkVar(Variant::Null());
    } else if (IsNot) {
      if (v.VarType() == varBoolean) out = MkVar(Variant(!v.AsBoolean()));
      else out = MkVar(Variant(static_cast<int64_t>(~v.AsInt64())));
    } else if (v.VarType() == varDouble || v.VarType() == varCurrency || v.VarType() == varDate ||
               v.VarType() == varSingle) {
      out = MkVar(Variant(-v.AsDouble()));
    } else if (v.VarType() == varUString || v.VarType() == varOleStr) {
      // A string is negated as a number, and the result is a Double even for whole values: '5'
      // becomes -5.0.
      double d = v.AsDouble();
      out = MkVar(Variant(-d));
    } else {
      out = MkVar(Variant(static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInt64()))));
    }
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
}

int64_t CmpObjE::EvalInt(Ctx& c) {
  Value a, b;
  A->Eval(c, a);
  B->Eval(c, b);
  // Compares the instances behind the boxes, so two boxes around one instance are equal. A nil
  // reference counts as a null instance, which makes nil = nil true; Ne turns the answer round.
  void* pa = a.Counted ? ObjOf(a)->Inst : nullptr;
  void* pb = b.Counted ? ObjOf(b)->Inst : nullptr;
  return (pa == pb) != Ne;
}

// ---- sets ----

int64_t InSetE::EvalInt(Ctx& c) {
  int64_t x = X->EvalInt(c);
  // The range test must come before the lookup, as it keeps the index inside Bits. For x = 70 the
  // word is 70 >> 6 = 1 and the bit 70 & 63 = 6.
  if (AllConst) return x >= 0 && x < static_cast<int64_t>(Bits.size() * 64) && ((Bits[x >> 6] >> (x & 63)) & 1);
  // Elements are evaluated in order until one matches, and an upper bound only when x has reached
  // the lower one. Side effects in later elements may therefore not happen.
  for (auto& [lo, hi] : Elems) {
    int64_t a = lo->EvalInt(c);
    if (hi ? (x >= a && x <= hi->EvalInt(c)) : x == a) return 1;
  }
  return 0;
}

int64_t InMaskE::EvalInt(Ctx& c) {
  int64_t x = X->EvalInt(c);
  // A value outside 0..63 is never a member, and the set expression S is then not evaluated at
  // all.
  return x >= 0 && x < 64 && ((S->EvalInt(c) >> x) & 1);
}

int64_t SetMaskE::EvalInt(Ctx& c) {
  uint64_t m = 0;
  for (auto& [lo, hi] : Elems) {
    int64_t a = lo->EvalInt(c), b = hi ? hi->EvalInt(c) : a;
    // Ranges are clipped to bits 0..63 before shifting, and a range with its bounds reversed adds
    // nothing. The set [3, 5..7] gives 8 + 32 + 64 + 128 = 232.
    for (int64_t k = std::max<int64_t>(a, 0); k <= b && k < 64; ++k) m |= uint64_t{1} << k;
  }
  return static_cast<int64_t>(m);
}

void ArrayConsE::Eval(Ctx& c, Value& out) {
  auto* a = new ArrObj();
  a->Items.resize(Elems.size());
  for (size_t i = 0; i < Elems.size(); ++i) Elems[i]->Eval(c, a->Items[i]);
  out.SetRef(VT::Arr, a);
}

// ---- indexing ----

int64_t StrIndexE::EvalInt(Ctx& c) {
  int64_t i = Idx->EvalInt(c);
  // An addressable string is read in place, which saves taking a share of it. Positions count from
  // 1: in 'abc' index 1 reads s[0], while 0 and 4 raise a range error.
  if (Value* p = S->Addr(c)) {
    const String& s = StrOf(*p);
    if (i < 1 || i > static_cast<int64_t>(s.size())) RangeError(Line, Col);
    return s[i - 1];
  }
  // The string has no address, so it is computed into v, which must live until the character has
  // been read.
  Value v;
  S->Eval(c, v);
  const String& s = StrOf(v);
  if (i < 1 || i > static_cast<int64_t>(s.size())) RangeError(Line, Col);
  return s[i - 1];
}

// Returns a reference into the array object, so the caller has to keep arr alive while using it.
// An array value without an object has no elements, and each index into it is a range error.
const Value& ArrIndexE::Elem(const Value& arr, int64_t i) {
  ArrObj* a = ArrOf(arr);
  if (!a) RangeError(Line, Col);
  // Converts the script index into a position: with Low = 5, index 6 gives 1. ZeroBased skips
  // this, and the index then counts from the first item whatever Low says.
  int64_t k = ZeroBased ? i : i - a->Low;
  if (k < 0 || k >= static_cast<int64_t>(a->Items.size())) RangeError(Line, Col);
  return a->Items[k];
}

void ArrIndexE::Eval(Ctx& c, Value& out) {
  int64_t i = Idx->EvalInt(c);
  // The index is evaluated before the address is taken, as it may run code that changes the array.
  // EvalInt and EvalFloat keep the same order and differ only in the member they read.
  if (Value* p = A->Addr(c)) {
    out = Elem(*p, i);
    return;
  }
  Value arr;
  A->Eval(c, arr);
  out = Elem(arr, i);
}

int64_t ArrIndexE::EvalInt(Ctx& c) {
  int64_t i = Idx->EvalInt(c);
  if (Value* p = A->Addr(c)) return Elem(*p, i).Int;
  Value arr;
  A->Eval(c, arr);
  return Elem(arr, i).Int;
}

double ArrIndexE::EvalFloat(Ctx& c) {
  int64_t i = Idx->EvalInt(c);
  if (Value* p = A->Addr(c)) return Elem(*p, i).Float;
  Value arr;
  A->Eval(c, arr);
  return Elem(arr, i).Float;
}

Value* ArrIndexE::Addr(Ctx& c) {
  int64_t i = Idx->EvalInt(c);
  Value* p = A->Addr(c);
  // A null address means that the array is a computed value; reading callers then evaluate it into
  // a temporary.
  if (!p) return nullptr;
  ArrObj* a = ArrOf(*p);
  // The address may be written through, so a fixed array or one marked OwnCopy is first separated
  // from its other holders. Other dynamic arrays stay shared, and a write shows in each variable
  // that holds them. Nested reads come this way too: m[i][j] asks m[i] for its address.
  if (OwnCopy || (a && a->Fixed)) MakeUniqueArr(*p);
  return const_cast<Value*>(&Elem(*p, i));
}

void VarIndexE::Eval(Ctx& c, Value& out) {
  Value v;
  A->Eval(c, v);
  int64_t i = Idx->EvalInt(c);
  const Variant& x = VarOf(v);
  // Variant arrays are indexed from 0, without the Low shift of ArrIndexE.
  if (x.VarType() != varArray) RaiseScript(u"EVariantError", u"Variant is not an array", Line, Col);
  const auto& items = x.AsArray();
  if (i < 0 || i >= static_cast<int64_t>(items.size())) RangeError(Line, Col);
  out = MkVar(items[static_cast<size_t>(i)]);
}

// ---- conversions of whole values ----

void OpenToDynE::Eval(Ctx& c, Value& out) {
  A->Eval(c, out);
  ArrObj* a = ArrOf(out);
  // The result must start at 0 and be resizable. The clone comes first because out may share its
  // object with the source variable, whose Low and Fixed must not change. An array already in that
  // form is passed on shared.
  if (a && (a->Low != 0 || a->Fixed)) {
    out = CloneArray(out);
    ArrOf(out)->Low = 0;
    ArrOf(out)->Fixed = false;
  }
}

void ArrToConstE::Eval(Ctx& c, Value& out) {
  Value v;
  A->Eval(c, v);
  auto* r = new ArrObj();
  // Each item is wrapped in a variant according to the element type of A, so the reader can tell
  // its kind without that type. An array without an object gives an empty list, not null.
  if (ArrObj* a = ArrOf(v))
    for (const Value& x : a->Items) r->Items.push_back(MkVar(ToVariant(x, A->T->Elem)));
  out.SetRef(VT::Arr, r);
}

int64_t CastE::EvalInt(Ctx& c) {
  int64_t v = A->EvalInt(c);
  // A cast to boolean gives 0 or 1 for any integer, so 256 becomes 1; other targets are reduced to
  // kind K.
  return B ? v != 0 : Truncate(K, v);
}

}  // namespace fs
