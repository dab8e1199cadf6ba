// Executable nodes the compiler builds from the resolved tree: typed fast paths for
// ordinals and floats, counted values for strings, variants, objects and arrays.
#pragma once

#include <cmath>

#include "script_engine/fs_internal.h"

namespace fs {

// ---- helpers ----

[[noreturn]] void RangeError(int line, int col);
[[noreturn]] void NilObjectError(int line, int col);
void MakeUniqueStr(Value& v);  // a string slot this code may change in place
void MakeUniqueArr(Value& v);  // an array slot that may be changed in place (value copy)
Value CloneArray(const Value& v);

struct IntExpr : Expr {
  void Eval(Ctx& c, Value& out) final { out.SetInt(EvalInt(c)); }
  double EvalFloat(Ctx& c) final { return static_cast<double>(EvalInt(c)); }
};
struct FloatExpr : Expr {
  void Eval(Ctx& c, Value& out) final { out.SetFloat(EvalFloat(c)); }
};

struct ConstE : Expr {
  Value V;
  explicit ConstE(Value v) : V(std::move(v)) { Const = true; }
  void Eval(Ctx&, Value& out) override { out = V; }
  int64_t EvalInt(Ctx&) override { return V.Int; }
  double EvalFloat(Ctx&) override { return V.Tag == VT::Int ? static_cast<double>(V.Int) : V.Float; }
};

// ---- variables ----

struct LocalE : Expr {
  int S;
  explicit LocalE(int s) : S(s) {}
  void Eval(Ctx& c, Value& out) override { out = c.CurFrame->Slots[S]; }
  int64_t EvalInt(Ctx& c) override { return c.CurFrame->Slots[S].Int; }
  double EvalFloat(Ctx& c) override { return c.CurFrame->Slots[S].Float; }
  Value* Addr(Ctx& c) override { return &c.CurFrame->Slots[S]; }
  bool IsVariable() const override { return true; }
};
struct GlobalE : Expr {
  int S;
  explicit GlobalE(int s) : S(s) {}
  void Eval(Ctx& c, Value& out) override { out = c.Globals[S]; }
  int64_t EvalInt(Ctx& c) override { return c.Globals[S].Int; }
  double EvalFloat(Ctx& c) override { return c.Globals[S].Float; }
  Value* Addr(Ctx& c) override { return &c.Globals[S]; }
  bool IsVariable() const override { return true; }
};
struct OuterE : Expr {
  int Hops, S;
  OuterE(int hops, int s) : Hops(hops), S(s) {}
  Value* Slot(Ctx& c) {
    Frame* f = c.CurFrame;
    for (int h = 0; h < Hops; ++h) f = f->Outer;
    return &f->Slots[S];
  }
  void Eval(Ctx& c, Value& out) override { out = *Slot(c); }
  int64_t EvalInt(Ctx& c) override { return Slot(c)->Int; }
  double EvalFloat(Ctx& c) override { return Slot(c)->Float; }
  Value* Addr(Ctx& c) override { return Slot(c); }
  bool IsVariable() const override { return true; }
};
// A var parameter: the slot holds a reference to the caller's variable.
struct RefE : Expr {
  Expr* Inner;  // the slot holding the reference (LocalE or OuterE)
  explicit RefE(Expr* inner) : Inner(inner) {}
  Value* Target(Ctx& c) { return Inner->Addr(c)->Ref; }
  void Eval(Ctx& c, Value& out) override { out = *Target(c); }
  int64_t EvalInt(Ctx& c) override { return Target(c)->Int; }
  double EvalFloat(Ctx& c) override { return Target(c)->Float; }
  Value* Addr(Ctx& c) override { return Target(c); }
  bool IsVariable() const override { return true; }
};

// ---- conversions ----

struct IntToFloatE : FloatExpr {
  Expr* E;
  explicit IntToFloatE(Expr* e) : E(e) {}
  double EvalFloat(Ctx& c) override { return static_cast<double>(E->EvalInt(c)); }
};
struct CharToStrE : Expr {
  Expr* E;
  explicit CharToStrE(Expr* e) : E(e) {}
  void Eval(Ctx& c, Value& out) override { out = MkStr(String(1, static_cast<char16_t>(E->EvalInt(c)))); }
};
struct ToVarE : Expr {
  Expr* E;
  explicit ToVarE(Expr* e) : E(e) {}
  void Eval(Ctx& c, Value& out) override {
    Value v;
    E->Eval(c, v);
    out = MkVar(ToVariant(v, E->T));
  }
};
struct FromVarE : Expr {
  Expr* E;
  explicit FromVarE(Expr* e) : E(e) {}
  void Eval(Ctx& c, Value& out) override {
    Value v;
    E->Eval(c, v);
    try {
      FromVariant(VarOf(v), T, out);
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
  }
  int64_t EvalInt(Ctx& c) override {
    Value v;
    Eval(c, v);
    return v.Int;
  }
  double EvalFloat(Ctx& c) override {
    Value v;
    Eval(c, v);
    return v.Float;
  }
};

// ---- operators ----

template <class Op>
struct BinI : IntExpr {
  Expr *A, *B;
  BinI(Expr* a, Expr* b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override { return Op::Do(A->EvalInt(c), B->EvalInt(c), this); }
};
#define FS_IOP(NAME, EXPR)                                     \
  struct NAME {                                                \
    static int64_t Do(int64_t a, int64_t b, const Expr* e) {   \
      (void)e;                                                 \
      return EXPR;                                             \
    }                                                          \
  };
FS_IOP(OpAdd, static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)))
FS_IOP(OpSub, static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)))
FS_IOP(OpMul, static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)))
FS_IOP(OpAnd, a & b)
FS_IOP(OpOr, a | b)
FS_IOP(OpXor, a ^ b)
FS_IOP(OpShl, (b < 0 || b > 63) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b))
FS_IOP(OpShr, (b < 0 || b > 63) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) >> b))
FS_IOP(OpEq, a == b)
FS_IOP(OpNe, a != b)
FS_IOP(OpLt, a < b)
FS_IOP(OpGt, a > b)
FS_IOP(OpLe, a <= b)
FS_IOP(OpGe, a >= b)
#undef FS_IOP
struct OpDiv {
  static int64_t Do(int64_t a, int64_t b, const Expr* e) {
    if (b == 0) RaiseScript(u"EDivByZero", u"Division by zero", e->Line, e->Col);
    if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
    return a / b;
  }
};
struct OpMod {
  static int64_t Do(int64_t a, int64_t b, const Expr* e) {
    if (b == 0) RaiseScript(u"EDivByZero", u"Division by zero", e->Line, e->Col);
    if (b == -1) return 0;
    return a % b;
  }
};

// Specialised forms for the common operands: a local variable, a constant.
template <class Op>
struct BinILC : IntExpr {
  int S;
  int64_t K;
  BinILC(int s, int64_t k) : S(s), K(k) {}
  int64_t EvalInt(Ctx& c) override { return Op::Do(c.CurFrame->Slots[S].Int, K, this); }
};
template <class Op>
struct BinILL : IntExpr {
  int S1, S2;
  BinILL(int a, int b) : S1(a), S2(b) {}
  int64_t EvalInt(Ctx& c) override { return Op::Do(c.CurFrame->Slots[S1].Int, c.CurFrame->Slots[S2].Int, this); }
};
template <class Op>
struct BinILX : IntExpr {
  int S;
  Expr* B;
  BinILX(int s, Expr* b) : S(s), B(b) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t b = B->EvalInt(c);
    return Op::Do(c.CurFrame->Slots[S].Int, b, this);
  }
};
template <class Op>
struct BinIXC : IntExpr {
  Expr* A;
  int64_t K;
  BinIXC(Expr* a, int64_t k) : A(a), K(k) {}
  int64_t EvalInt(Ctx& c) override { return Op::Do(A->EvalInt(c), K, this); }
};

// Boolean and/or with short-cut evaluation.
struct AndB : IntExpr {
  Expr *A, *B;
  AndB(Expr* a, Expr* b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override { return A->EvalInt(c) && B->EvalInt(c); }
};
struct OrB : IntExpr {
  Expr *A, *B;
  OrB(Expr* a, Expr* b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override { return A->EvalInt(c) || B->EvalInt(c); }
};
struct NotB : IntExpr {
  Expr* A;
  explicit NotB(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override { return !A->EvalInt(c); }
};
struct NotI : IntExpr {
  Expr* A;
  explicit NotI(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override { return ~A->EvalInt(c); }
};
struct NegI : IntExpr {
  Expr* A;
  explicit NegI(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override { return static_cast<int64_t>(0 - static_cast<uint64_t>(A->EvalInt(c))); }
};
struct NegF : FloatExpr {
  Expr* A;
  explicit NegF(Expr* a) : A(a) {}
  double EvalFloat(Ctx& c) override { return -A->EvalFloat(c); }
};
// Integer results narrowed to the operand type (Integer arithmetic wraps at 32 bits).
struct NarrowE : IntExpr {
  Expr* A;
  IntKind K;
  NarrowE(Expr* a, IntKind k) : A(a), K(k) {}
  int64_t EvalInt(Ctx& c) override { return Truncate(K, A->EvalInt(c)); }
};

template <class Op>
struct BinF : FloatExpr {
  Expr *A, *B;
  BinF(Expr* a, Expr* b) : A(a), B(b) {}
  double EvalFloat(Ctx& c) override { return Op::Do(A->EvalFloat(c), B->EvalFloat(c), this); }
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
  int64_t EvalInt(Ctx& c) override { return Op::Do(A->EvalFloat(c), B->EvalFloat(c)); }
};
struct FEq { static bool Do(double a, double b) { return a == b; } };
struct FNe { static bool Do(double a, double b) { return a != b; } };
struct FLt { static bool Do(double a, double b) { return a < b; } };
struct FGt { static bool Do(double a, double b) { return a > b; } };
struct FLe { static bool Do(double a, double b) { return a <= b; } };
struct FGe { static bool Do(double a, double b) { return a >= b; } };

struct ConcatE : Expr {
  Expr *A, *B;
  ConcatE(Expr* a, Expr* b) : A(a), B(b) {}
  void Eval(Ctx& c, Value& out) override {
    Value a, b;
    A->Eval(c, a);
    B->Eval(c, b);
    const String& sa = StrOf(a);
    const String& sb = StrOf(b);
    if (sb.empty()) {
      out = std::move(a);
      return;
    }
    if (sa.empty()) {
      out = std::move(b);
      return;
    }
    CheckStrLen(c, sa.size() + sb.size(), Line, Col);
    if (a.Counted->Refs == 1) {  // a temporary: extend it in place
      static_cast<StrObj*>(a.Counted)->S += sb;
      out = std::move(a);
      return;
    }
    String r;
    r.reserve(sa.size() + sb.size());
    r += sa;
    r += sb;
    out = MkStr(std::move(r));
  }
};

template <class Op>
struct CmpS : IntExpr {
  Expr *A, *B;
  CmpS(Expr* a, Expr* b) : A(a), B(b) {}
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

// Variant arithmetic and comparison (operands already variants).
Variant VarBinary(TfsTok op, const Variant& a, const Variant& b);
bool VarCompare(TfsTok op, const Variant& a, const Variant& b);
struct VarBinE : Expr {
  TfsTok Op;
  Expr *A, *B;
  VarBinE(TfsTok op, Expr* a, Expr* b) : Op(op), A(a), B(b) {}
  void Eval(Ctx& c, Value& out) override {
    Value a, b;
    A->Eval(c, a);
    B->Eval(c, b);
    try {
      out = MkVar(VarBinary(Op, VarOf(a), VarOf(b)));
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
  }
};
struct VarCmpE : IntExpr {
  TfsTok Op;
  Expr *A, *B;
  VarCmpE(TfsTok op, Expr* a, Expr* b) : Op(op), A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override {
    Value a, b;
    A->Eval(c, a);
    B->Eval(c, b);
    try {
      return VarCompare(Op, VarOf(a), VarOf(b));
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
  }
};
struct VarNegE : Expr {
  Expr* A;
  bool IsNot;
  VarNegE(Expr* a, bool isNot) : A(a), IsNot(isNot) {}
  void Eval(Ctx& c, Value& out) override {
    Value a;
    A->Eval(c, a);
    try {
      const Variant& v = VarOf(a);
      if (v.IsNull()) {
        out = MkVar(Variant::Null());
      } else if (IsNot) {
        if (v.VarType() == varBoolean) out = MkVar(Variant(!v.AsBoolean()));
        else out = MkVar(Variant(static_cast<int64_t>(~v.AsInt64())));
      } else if (v.VarType() == varDouble || v.VarType() == varCurrency || v.VarType() == varDate ||
                 v.VarType() == varSingle) {
        out = MkVar(Variant(-v.AsDouble()));
      } else if (v.VarType() == varUString || v.VarType() == varOleStr) {
        double d = v.AsDouble();
        out = MkVar(Variant(-d));
      } else {
        out = MkVar(Variant(static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInt64()))));
      }
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
  }
};

// Object references compare by identity.
struct CmpObjE : IntExpr {
  Expr *A, *B;
  bool Ne;
  CmpObjE(Expr* a, Expr* b, bool ne) : A(a), B(b), Ne(ne) {}
  int64_t EvalInt(Ctx& c) override {
    Value a, b;
    A->Eval(c, a);
    B->Eval(c, b);
    void* pa = a.Counted ? ObjOf(a)->Inst : nullptr;
    void* pb = b.Counted ? ObjOf(b)->Inst : nullptr;
    return (pa == pb) != Ne;
  }
};

// x in [a, b..c]: elements are evaluated each time unless all are constant.
struct InSetE : IntExpr {
  Expr* X;
  std::vector<std::pair<Expr*, Expr*>> Elems;
  bool AllConst = false;
  std::vector<uint64_t> Bits;  // constant members below 65536
  int64_t EvalInt(Ctx& c) override {
    int64_t x = X->EvalInt(c);
    if (AllConst) return x >= 0 && x < static_cast<int64_t>(Bits.size() * 64) && ((Bits[x >> 6] >> (x & 63)) & 1);
    for (auto& [lo, hi] : Elems) {
      int64_t a = lo->EvalInt(c);
      if (hi ? (x >= a && x <= hi->EvalInt(c)) : x == a) return 1;
    }
    return 0;
  }
};
// x in S where S is a small set held as a bit mask.
struct InMaskE : IntExpr {
  Expr *X, *S;
  InMaskE(Expr* x, Expr* s) : X(x), S(s) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t x = X->EvalInt(c);
    return x >= 0 && x < 64 && ((S->EvalInt(c) >> x) & 1);
  }
};

// Small-set constructor: a bit mask of the members.
struct SetMaskE : IntExpr {
  std::vector<std::pair<Expr*, Expr*>> Elems;
  int64_t EvalInt(Ctx& c) override {
    uint64_t m = 0;
    for (auto& [lo, hi] : Elems) {
      int64_t a = lo->EvalInt(c), b = hi ? hi->EvalInt(c) : a;
      for (int64_t k = std::max<int64_t>(a, 0); k <= b && k < 64; ++k) m |= uint64_t{1} << k;
    }
    return static_cast<int64_t>(m);
  }
};

// [a, b, c] as an array: open array arguments, array of const (variants), set of char
// passed to a host (one-character texts).
struct ArrayConsE : Expr {
  std::vector<Expr*> Elems;
  void Eval(Ctx& c, Value& out) override {
    auto* a = new ArrObj();
    a->Items.resize(Elems.size());
    for (size_t i = 0; i < Elems.size(); ++i) Elems[i]->Eval(c, a->Items[i]);
    out.SetRef(VT::Arr, a);
  }
};

// ---- indexing ----

struct StrIndexE : IntExpr {
  Expr *S, *Idx;
  StrIndexE(Expr* s, Expr* idx) : S(s), Idx(idx) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t i = Idx->EvalInt(c);
    if (Value* p = S->Addr(c)) {
      const String& s = StrOf(*p);
      if (i < 1 || i > static_cast<int64_t>(s.size())) RangeError(Line, Col);
      return s[i - 1];
    }
    Value v;
    S->Eval(c, v);
    const String& s = StrOf(v);
    if (i < 1 || i > static_cast<int64_t>(s.size())) RangeError(Line, Col);
    return s[i - 1];
  }
};

struct ArrIndexE : Expr {
  Expr *A, *Idx;
  ArrIndexE(Expr* a, Expr* idx) : A(a), Idx(idx) {}
  // Element of an array value (read).
  const Value& Elem(const Value& arr, int64_t i) {
    ArrObj* a = ArrOf(arr);
    if (!a) RangeError(Line, Col);
    int64_t k = i - a->Low;
    if (k < 0 || k >= static_cast<int64_t>(a->Items.size())) RangeError(Line, Col);
    return a->Items[k];
  }
  void Eval(Ctx& c, Value& out) override {
    int64_t i = Idx->EvalInt(c);
    if (Value* p = A->Addr(c)) {
      out = Elem(*p, i);
      return;
    }
    Value arr;
    A->Eval(c, arr);
    out = Elem(arr, i);
  }
  int64_t EvalInt(Ctx& c) override {
    int64_t i = Idx->EvalInt(c);
    if (Value* p = A->Addr(c)) return Elem(*p, i).Int;
    Value arr;
    A->Eval(c, arr);
    return Elem(arr, i).Int;
  }
  double EvalFloat(Ctx& c) override {
    int64_t i = Idx->EvalInt(c);
    if (Value* p = A->Addr(c)) return Elem(*p, i).Float;
    Value arr;
    A->Eval(c, arr);
    return Elem(arr, i).Float;
  }
  // Element storage for a write: the array itself must be a variable.
  Value* Addr(Ctx& c) override {
    int64_t i = Idx->EvalInt(c);
    Value* p = A->Addr(c);
    if (!p) return nullptr;
    if (!A->T->Dyn) MakeUniqueArr(*p);
    return const_cast<Value*>(&Elem(*p, i));
  }
};

// ---- statements ----

struct ExprS : Stmt {
  Expr* E;
  explicit ExprS(Expr* e) : E(e) {}
  Flow Exec(Ctx& c) override {
    Value v;
    E->Eval(c, v);
    return flNormal;
  }
};
struct AssignLocalIntS : Stmt {
  int S;
  Expr* E;
  IntKind K;
  AssignLocalIntS(int s, Expr* e, IntKind k) : S(s), E(e), K(k) {}
  Flow Exec(Ctx& c) override {
    int64_t v = E->EvalInt(c);
    c.CurFrame->Slots[S].Int = Truncate(K, v);
    return flNormal;
  }
};
struct AssignIntS : Stmt {
  Expr *Dst, *E;
  IntKind K;
  AssignIntS(Expr* d, Expr* e, IntKind k) : Dst(d), E(e), K(k) {}
  Flow Exec(Ctx& c) override {
    int64_t v = E->EvalInt(c);
    Value* p = Dst->Addr(c);
    p->Int = Truncate(K, v);
    return flNormal;
  }
};
struct AssignFloatS : Stmt {
  Expr *Dst, *E;
  AssignFloatS(Expr* d, Expr* e) : Dst(d), E(e) {}
  Flow Exec(Ctx& c) override {
    double v = E->EvalFloat(c);
    Dst->Addr(c)->Float = v;
    return flNormal;
  }
};
struct AssignValS : Stmt {
  Expr *Dst, *E;
  bool CopyArray;  // static arrays are values
  AssignValS(Expr* d, Expr* e, bool copyArray) : Dst(d), E(e), CopyArray(copyArray) {}
  Flow Exec(Ctx& c) override {
    Value v;
    E->Eval(c, v);
    if (CopyArray) v = CloneArray(v);
    *Dst->Addr(c) = std::move(v);
    return flNormal;
  }
};
// s := s + x, extending the string in place when nothing else shares it.
struct AppendS : Stmt {
  Expr *Dst, *E;
  AppendS(Expr* d, Expr* e) : Dst(d), E(e) {}
  Flow Exec(Ctx& c) override {
    Value v;
    E->Eval(c, v);
    const String& add = StrOf(v);
    if (add.empty()) return flNormal;
    Value* p = Dst->Addr(c);
    size_t len = StrOf(*p).size();
    CheckStrLen(c, len + add.size(), Line, Col);
    MakeUniqueStr(*p);
    static_cast<StrObj*>(p->Counted)->S += add;
    return flNormal;
  }
};
struct AppendCharS : Stmt {
  Expr *Dst, *E;
  AppendCharS(Expr* d, Expr* e) : Dst(d), E(e) {}
  Flow Exec(Ctx& c) override {
    char16_t ch = static_cast<char16_t>(E->EvalInt(c));
    Value* p = Dst->Addr(c);
    CheckStrLen(c, StrOf(*p).size() + 1, Line, Col);
    MakeUniqueStr(*p);
    static_cast<StrObj*>(p->Counted)->S += ch;
    return flNormal;
  }
};
struct StrCharAssignS : Stmt {
  Expr *Str, *Idx, *E;
  StrCharAssignS(Expr* s, Expr* i, Expr* e) : Str(s), Idx(i), E(e) {}
  Flow Exec(Ctx& c) override {
    char16_t ch = static_cast<char16_t>(E->EvalInt(c));
    int64_t i = Idx->EvalInt(c);
    Value* p = Str->Addr(c);
    if (i < 1 || i > static_cast<int64_t>(StrOf(*p).size())) RangeError(Line, Col);
    MakeUniqueStr(*p);
    static_cast<StrObj*>(p->Counted)->S[i - 1] = ch;
    return flNormal;
  }
};

struct BlockS : Stmt {
  std::vector<Stmt*> List;
  Flow Exec(Ctx& c) override {
    for (Stmt* s : List)
      if (Flow f = s->Exec(c)) return f;
    return flNormal;
  }
};
struct EmptyS : Stmt {
  Flow Exec(Ctx&) override { return flNormal; }
};
struct IfS : Stmt {
  Expr* Cond;
  Stmt *Then, *Else;
  IfS(Expr* c, Stmt* t, Stmt* e) : Cond(c), Then(t), Else(e) {}
  Flow Exec(Ctx& c) override {
    if (Cond->EvalInt(c)) return Then ? Then->Exec(c) : flNormal;
    return Else ? Else->Exec(c) : flNormal;
  }
};
struct WhileS : Stmt {
  Expr* Cond;
  Stmt* Body;
  WhileS(Expr* c, Stmt* b) : Cond(c), Body(b) {}
  Flow Exec(Ctx& c) override {
    while (Cond->EvalInt(c)) {
      Flow f = Body->Exec(c);
      if (f == flBreak) break;
      if (f == flExit) return f;
      c.Tick();
    }
    return flNormal;
  }
};
struct RepeatS : Stmt {
  Expr* Cond;
  BlockS* Body;
  RepeatS(Expr* c, BlockS* b) : Cond(c), Body(b) {}
  Flow Exec(Ctx& c) override {
    do {
      Flow f = Body->Exec(c);
      if (f == flBreak) break;
      if (f == flExit) return f;
      c.Tick();
    } while (!Cond->EvalInt(c));
    return flNormal;
  }
};
struct ForS : Stmt {
  Expr *Var, *From, *To;
  Stmt* Body;
  bool Down;
  IntKind K;
  Flow Exec(Ctx& c) override {
    int64_t a = From->EvalInt(c), b = To->EvalInt(c);
    if (Down ? a < b : a > b) return flNormal;
    for (int64_t i = a;; Down ? --i : ++i) {
      Var->Addr(c)->Int = Truncate(K, i);
      Flow f = Body->Exec(c);
      if (f == flBreak) break;
      if (f == flExit) return f;
      if (i == b) break;
      c.Tick();
    }
    return flNormal;
  }
};
// for over a local Integer counter: the hot loop of most scripts.
struct ForLocalS : Stmt {
  int S;
  Expr *From, *To;
  Stmt* Body;
  bool Down;
  IntKind K;
  Flow Exec(Ctx& c) override {
    int64_t a = From->EvalInt(c), b = To->EvalInt(c);
    if (Down ? a < b : a > b) return flNormal;
    Value* v = &c.CurFrame->Slots[S];
    for (int64_t i = a;; Down ? --i : ++i) {
      v->Int = Truncate(K, i);
      Flow f = Body->Exec(c);
      if (f == flBreak) break;
      if (f == flExit) return f;
      if (i == b) break;
      c.Tick();
    }
    return flNormal;
  }
};
struct FlowS : Stmt {
  Flow F;
  explicit FlowS(Flow f) : F(f) {}
  Flow Exec(Ctx&) override { return F; }
};
// Exit(value): sets Result first.
struct ExitValS : Stmt {
  Stmt* SetResult;
  explicit ExitValS(Stmt* s) : SetResult(s) {}
  Flow Exec(Ctx& c) override {
    SetResult->Exec(c);
    return flExit;
  }
};

struct CaseIntS : Stmt {
  Expr* Sel;
  struct TItem {
    int64_t Lo, Hi;
    Stmt* Body;
  };
  std::vector<TItem> Items;
  Stmt* Else = nullptr;
  Flow Exec(Ctx& c) override {
    int64_t v = Sel->EvalInt(c);
    for (auto& it : Items)
      if (v >= it.Lo && v <= it.Hi) return it.Body->Exec(c);
    return Else ? Else->Exec(c) : flNormal;
  }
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
  Flow Exec(Ctx& c) override {
    Value v;
    Sel->Eval(c, v);
    const String& s = StrOf(v);
    for (auto& it : Items)
      if (it.Range ? (s >= it.Lo && s <= it.Hi) : s == it.Lo) return it.Body->Exec(c);
    return Else ? Else->Exec(c) : flNormal;
  }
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
  Flow Exec(Ctx& c) override {
    for (auto& [slot, obj] : Bind) {
      Value v;
      obj->Eval(c, v);
      *slot->Addr(c) = std::move(v);
    }
    return Body->Exec(c);
  }
};

}  // namespace fs
