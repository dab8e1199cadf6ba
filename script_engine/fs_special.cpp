// Special forms: routines the compiler turns into nodes of their own rather than calls
// (Length, High, Low, SetLength, Copy, Inc, Dec, Ord, Chr, Succ, Pred, Abs, Sqr, Min, Max,
// Assigned, Exit, Break, Continue, Delete, Insert, FreeAndNil, Random, Odd, Halt): how
// they compile and how their nodes run.
#include <algorithm>
#include <cmath>

#include "script_engine/fs_compiler.h"

namespace fs {

const std::unordered_map<String, Special>& Specials() {
  static const std::unordered_map<String, Special> m = {
      {u"LENGTH", Special::Length},     {u"HIGH", Special::High},       {u"LOW", Special::Low},
      {u"SETLENGTH", Special::SetLength}, {u"COPY", Special::Copy},     {u"INC", Special::Inc},
      {u"DEC", Special::Dec},           {u"ORD", Special::Ord},         {u"CHR", Special::Chr},
      {u"SUCC", Special::Succ},         {u"PRED", Special::Pred},       {u"ABS", Special::Abs},
      {u"SQR", Special::Sqr},           {u"MIN", Special::Min},         {u"MAX", Special::Max},
      {u"ASSIGNED", Special::Assigned}, {u"EXIT", Special::Exit},       {u"BREAK", Special::Break},
      {u"CONTINUE", Special::Continue}, {u"DELETE", Special::Delete},   {u"INSERT", Special::Insert},
      {u"FREEANDNIL", Special::FreeAndNil}, {u"RANDOM", Special::Random}, {u"ODD", Special::Odd},
      {u"HALT", Special::Halt},
  };
  return m;
}

namespace {

struct LengthStrE : IntExpr {
  Expr* S;
  explicit LengthStrE(Expr* s) : S(s) {}
  int64_t EvalInt(Ctx& c) override {
    if (Value* p = S->Addr(c)) return static_cast<int64_t>(StrOf(*p).size());
    Value v;
    S->Eval(c, v);
    return static_cast<int64_t>(StrOf(v).size());
  }
};
struct LengthArrE : IntExpr {
  Expr* A;
  int Which;  // 0 length, 1 high, 2 low
  bool ZeroBased;  // an open array parameter
  LengthArrE(Expr* a, int which, bool zeroBased) : A(a), Which(which), ZeroBased(zeroBased) {}
  int64_t EvalInt(Ctx& c) override {
    Value v;
    A->Eval(c, v);
    ArrObj* a = ArrOf(v);
    int64_t low = a && !ZeroBased ? a->Low : 0, n = a ? static_cast<int64_t>(a->Items.size()) : 0;
    return Which == 0 ? n : Which == 1 ? low + n - 1 : low;
  }
};
struct SetLengthS : Stmt {
  Expr *V, *N;
  bool IsStr;
  Type* Elem = nullptr;
  Flow Exec(Ctx& c) override {
    int64_t n = N->EvalInt(c);
    if (n < 0) n = 0;
    Value* p = V->Addr(c);
    if (IsStr) {
      CheckStrLen(c, static_cast<size_t>(n), Line, Col);
      MakeUniqueStr(*p);
      static_cast<StrObj*>(p->Counted)->S.resize(static_cast<size_t>(n), u'\0');
      return flNormal;
    }
    if (n > c.MaxArr)
      RaiseScript(u"EOutOfMemory",
                  Format(u"Out of memory: an array of %d elements exceeds the limit of %d", {n, c.MaxArr}), Line, Col);
    // A dynamic array gets its own copy on resize, as Delphi does.
    if (ArrObj* old = ArrOf(*p); old && old->Fixed)
      RaiseScript(u"EInvalidOperation", u"The length of a static array cannot change", Line, Col);
    auto* a = new ArrObj();
    if (ArrObj* old = ArrOf(*p)) {
      size_t keep = std::min<size_t>(old->Items.size(), static_cast<size_t>(n));
      a->Items.assign(old->Items.begin(), old->Items.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    size_t from = a->Items.size();
    a->Items.resize(static_cast<size_t>(n));
    for (size_t k = from; k < a->Items.size(); ++k) InitSlot(a->Items[k], Elem);
    p->SetRef(VT::Arr, a);
    return flNormal;
  }
};
struct CopyArrE : Expr {
  Expr *A, *From, *Count;
  void Eval(Ctx& c, Value& out) override {
    Value v;
    A->Eval(c, v);
    int64_t from = From ? From->EvalInt(c) : 0;
    int64_t count = Count ? Count->EvalInt(c) : INT64_MAX;
    auto* r = new ArrObj();
    if (ArrObj* a = ArrOf(v)) {
      int64_t n = static_cast<int64_t>(a->Items.size());
      if (from < 0) from = 0;
      if (from < n) {
        int64_t end = count > n - from ? n : from + std::max<int64_t>(count, 0);
        r->Items.assign(a->Items.begin() + from, a->Items.begin() + end);
      }
    }
    out.SetRef(VT::Arr, r);
  }
};
struct IncS : Stmt {
  Expr *V, *N;
  bool DecOp;
  IntKind K;
  Flow Exec(Ctx& c) override {
    int64_t n = N ? N->EvalInt(c) : 1;
    Value* p = V->Addr(c);
    p->Int = Truncate(K, DecOp ? p->Int - n : p->Int + n);
    return flNormal;
  }
};
struct AddConstE : IntExpr {
  Expr* A;
  int64_t N;
  IntKind K;
  AddConstE(Expr* a, int64_t n, IntKind k) : A(a), N(n), K(k) {}
  int64_t EvalInt(Ctx& c) override { return Truncate(K, A->EvalInt(c) + N); }
};
struct AbsIE : IntExpr {
  Expr* A;
  explicit AbsIE(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t v = A->EvalInt(c);
    return v < 0 ? -v : v;
  }
};
struct AbsFE : FloatExpr {
  Expr* A;
  explicit AbsFE(Expr* a) : A(a) {}
  double EvalFloat(Ctx& c) override { return std::fabs(A->EvalFloat(c)); }
};
struct SqrIE : IntExpr {
  Expr* A;
  explicit SqrIE(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t v = A->EvalInt(c);
    return v * v;
  }
};
struct SqrFE : FloatExpr {
  Expr* A;
  explicit SqrFE(Expr* a) : A(a) {}
  double EvalFloat(Ctx& c) override {
    double v = A->EvalFloat(c);
    return v * v;
  }
};
struct MinMaxIE : IntExpr {
  Expr *A, *B;
  bool IsMax;
  MinMaxIE(Expr* a, Expr* b, bool m) : A(a), B(b), IsMax(m) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t x = A->EvalInt(c), y = B->EvalInt(c);
    return IsMax ? std::max(x, y) : std::min(x, y);
  }
};
struct MinMaxFE : FloatExpr {
  Expr *A, *B;
  bool IsMax;
  MinMaxFE(Expr* a, Expr* b, bool m) : A(a), B(b), IsMax(m) {}
  double EvalFloat(Ctx& c) override {
    double x = A->EvalFloat(c), y = B->EvalFloat(c);
    return IsMax ? std::max(x, y) : std::min(x, y);
  }
};
struct AssignedE : IntExpr {
  Expr* A;
  explicit AssignedE(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override {
    Value v;
    A->Eval(c, v);
    return v.Counted != nullptr && !(v.Tag == VT::Obj && ObjOf(v)->Freed);
  }
};
struct OddE : IntExpr {
  Expr* A;
  explicit OddE(Expr* a) : A(a) {}
  int64_t EvalInt(Ctx& c) override { return A->EvalInt(c) & 1; }
};
struct HaltS : Stmt {
  Flow Exec(Ctx&) override { throw EfsTerminated(u"Script halted"); }
};
struct FreeAndNilS : Stmt {
  Expr* V;
  Flow Exec(Ctx& c) override {
    Value* p = V->Addr(c);
    Value old = std::move(*p);
    p->Tag = VT::Obj;
    p->Counted = nullptr;
    if (ObjBox* b = ObjOf(old)) {
      try {
        b->Destroy();
      } catch (...) {
        RethrowAsScript(Line, Col);
      }
      b->Freed = true;
    }
    return flNormal;
  }
};
struct DeleteS : Stmt {
  Expr *V, *From, *Count;
  Flow Exec(Ctx& c) override {
    int64_t from = From->EvalInt(c), count = Count->EvalInt(c);
    Value* p = V->Addr(c);
    int64_t len = static_cast<int64_t>(StrOf(*p).size());
    if (from < 1 || from > len || count <= 0) return flNormal;
    MakeUniqueStr(*p);
    static_cast<StrObj*>(p->Counted)->S.erase(static_cast<size_t>(from - 1), static_cast<size_t>(std::min(count, len - from + 1)));
    return flNormal;
  }
};
struct InsertS : Stmt {
  Expr *Src, *V, *At;
  Flow Exec(Ctx& c) override {
    Value src;
    Src->Eval(c, src);
    int64_t at = At->EvalInt(c);
    Value* p = V->Addr(c);
    int64_t len = static_cast<int64_t>(StrOf(*p).size());
    if (StrOf(src).empty()) return flNormal;
    CheckStrLen(c, static_cast<size_t>(len) + StrOf(src).size(), Line, Col);
    at = std::clamp<int64_t>(at, 1, len + 1);
    MakeUniqueStr(*p);
    static_cast<StrObj*>(p->Counted)->S.insert(static_cast<size_t>(at - 1), StrOf(src));
    return flNormal;
  }
};
struct RandomE : Expr {
  Expr* N = nullptr;
  void Eval(Ctx& c, Value& out) override;
};

uint64_t& RandomState() {
  static thread_local uint64_t s = 0x853c49e6748fea9bULL;
  return s;
}
double NextRandom() {
  uint64_t& s = RandomState();
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return static_cast<double>(s >> 11) / 9007199254740992.0;
}

void RandomE::Eval(Ctx& c, Value& out) {
  if (N) {
    int64_t n = N->EvalInt(c);
    out.SetInt(n <= 0 ? 0 : static_cast<int64_t>(NextRandom() * static_cast<double>(n)));
  } else {
    out.SetFloat(NextRandom());
  }
}

}  // namespace

Expr* TCompiler::SpecialCall(Special sp, TfsNode* n, const std::vector<TfsNode*>& args, const TfsNode* at,
                             bool asStmt) {
  auto need = [&](size_t lo, size_t hi) {
    if (args.size() < lo) Fail(at, u"Not enough actual parameters");
    if (args.size() > hi) Fail(args[hi], u"Too many actual parameters");
  };
  auto var = [&](TfsNode* a) {
    Expr* e = Expression(a);
    if (!e->IsVariable() && !dynamic_cast<ArrIndexE*>(e)) Fail(StartOf(a), u"Variable required");
    return e;
  };
  switch (sp) {
    case Special::Length:
    case Special::High:
    case Special::Low: {
      need(1, 1);
      int which = sp == Special::Length ? 0 : sp == Special::High ? 1 : 2;
      Expr* e = nullptr;
      if (args[0]->Kind == TfsNK::Name && which != 0) {
        // High(Byte), Low(TFive): a type name stands for its bounds
        Sym* sym = Find(args[0]->Upper);
        Type* ty = !sym || sym->K == Sym::sType ? LookupTypeName(args[0]->Upper, false) : nullptr;
        if (ty && ty->K != TK::Obj) {
          Value dummy;
          InitSlot(dummy, ty);
          e = NewExpr<ConstE>(args[0], ty, dummy);
          e->Const = false;
        }
      }
      if (!e) e = Expression(args[0]);
      if (e->T->K == TK::Str) {
        if (which == 0) return e->Const ? Fold(NewExpr<LengthStrE>(at, Std().Int, e), at) : NewExpr<LengthStrE>(at, Std().Int, e);
        if (which == 2) return NewExpr<ConstE>(at, Std().Int, MkInt(1));
        return NewExpr<LengthStrE>(at, Std().Int, e);
      }
      if (e->T->K == TK::Arr) {
        if (!e->T->Dyn) return NewExpr<ConstE>(at, Std().Int, MkInt(which == 0 ? e->T->High - e->T->Low + 1 : which == 1 ? e->T->High : e->T->Low));
        return NewExpr<LengthArrE>(at, Std().Int, e, which, e->T->Open);
      }
      if (e->T->K == TK::Int && which != 0) {
        int64_t lo = 0, hi = 0;
        switch (e->T->IK) {
          case IntKind::I32: lo = INT32_MIN; hi = INT32_MAX; break;
          case IntKind::U32: lo = 0; hi = UINT32_MAX; break;
          case IntKind::U16: lo = 0; hi = 65535; break;
          case IntKind::U8: lo = 0; hi = 255; break;
          case IntKind::I16: lo = -32768; hi = 32767; break;
          case IntKind::I8: lo = -128; hi = 127; break;
          default: lo = INT64_MIN; hi = INT64_MAX;
        }
        return NewExpr<ConstE>(at, e->T, MkInt(which == 1 ? hi : lo));
      }
      if (e->T->K == TK::Char && which != 0) return NewExpr<ConstE>(at, e->T, MkInt(which == 1 ? 65535 : 0));
      if (e->T->K == TK::Bool && which != 0) return NewExpr<ConstE>(at, e->T, MkInt(which == 1));
      Fail(args[0], u"Incompatible type for '" + n->Name + u"'");
    }
    case Special::SetLength: {
      need(2, 2);
      Expr* v = var(args[0]);
      if (v->T->K != TK::Str && !(v->T->K == TK::Arr && v->T->Dyn)) Fail(args[0], u"String or dynamic array variable required");
      auto* s = NewStmt<SetLengthS>(at);
      s->V = v;
      s->N = Coerce(Expression(args[1]), Std().Int64, args[1]);
      s->IsStr = v->T->K == TK::Str;
      s->Elem = v->T->Elem;
      return StmtExpr(s, at);
    }
    case Special::Copy: {
      need(1, 3);
      Expr* e = Expression(args[0]);
      if (e->T->K == TK::Arr) {
        auto* c = NewExpr<CopyArrE>(at, e->T->Dyn ? e->T : ArrayOf(e->T->Elem));
        c->A = e;
        c->From = args.size() > 1 ? Coerce(Expression(args[1]), Std().Int64, args[1]) : nullptr;
        c->Count = args.size() > 2 ? Coerce(Expression(args[2]), Std().Int64, args[2]) : nullptr;
        return c;
      }
      if (args.size() != 3) Fail(at, u"Not enough actual parameters");
      return BuiltinCall(BuiltinSigs().at(u"__COPYSTR"), args, at);
    }
    case Special::Inc:
    case Special::Dec: {
      need(1, 2);
      Expr* v = var(args[0]);
      if (!IsOrdinal(v->T)) Fail(args[0], u"Ordinal type required");
      auto* s = NewStmt<IncS>(at);
      s->V = v;
      s->N = args.size() > 1 ? Coerce(Expression(args[1]), Std().Int64, args[1]) : nullptr;
      s->DecOp = sp == Special::Dec;
      s->K = v->T->K == TK::Char ? IntKind::U16 : v->T->K == TK::Bool ? IntKind::U8 : v->T->IK;
      return StmtExpr(s, at);
    }
    case Special::Ord: {
      need(1, 1);
      Expr* e = Expression(args[0], Std().Char);
      if (!IsOrdinal(e->T)) Fail(args[0], u"Ordinal type required");
      if (e->T->K == TK::Int) return e;
      Expr* r = NewExpr<AddConstE>(at, Std().Int, e, 0, IntKind::I64);
      return e->Const ? Fold(r, at) : r;
    }
    case Special::Chr: {
      need(1, 1);
      Expr* e = Coerce(Expression(args[0]), Std().Int64, args[0]);
      Expr* r = NewExpr<AddConstE>(at, Std().Char, e, 0, IntKind::U16);
      return e->Const ? Fold(r, at) : r;
    }
    case Special::Succ:
    case Special::Pred: {
      need(1, 1);
      Expr* e = Expression(args[0]);
      if (!IsOrdinal(e->T)) Fail(args[0], u"Ordinal type required");
      Expr* r = NewExpr<AddConstE>(at, e->T, e, sp == Special::Succ ? 1 : -1,
                             e->T->K == TK::Char ? IntKind::U16 : e->T->K == TK::Int ? e->T->IK : IntKind::I64);
      return e->Const ? Fold(r, at) : r;
    }
    case Special::Abs:
    case Special::Sqr: {
      need(1, 1);
      Expr* e = Expression(args[0]);
      Expr* r;
      if (e->T->K == TK::Int) r = sp == Special::Abs ? static_cast<Expr*>(NewExpr<AbsIE>(at, e->T, e)) : NewExpr<SqrIE>(at, e->T, e);
      else if (e->T->K == TK::Float) r = sp == Special::Abs ? static_cast<Expr*>(NewExpr<AbsFE>(at, e->T, e)) : NewExpr<SqrFE>(at, e->T, e);
      else {
        e = Coerce(e, Std().Float, args[0]);
        r = sp == Special::Abs ? static_cast<Expr*>(NewExpr<AbsFE>(at, e->T, e)) : NewExpr<SqrFE>(at, e->T, e);
      }
      return e->Const ? Fold(r, at) : r;
    }
    case Special::Min:
    case Special::Max: {
      need(2, 2);
      Expr *a = Expression(args[0]), *b = Expression(args[1]);
      Expr* r;
      if (a->T->K == TK::Int && b->T->K == TK::Int) {
        r = NewExpr<MinMaxIE>(at, IntResult(a->T, b->T), a, b, sp == Special::Max);
      } else {
        a = Coerce(a, Std().Float, args[0]);
        b = Coerce(b, Std().Float, args[1]);
        r = NewExpr<MinMaxFE>(at, Std().Float, a, b, sp == Special::Max);
      }
      return a->Const && b->Const ? Fold(r, at) : r;
    }
    case Special::Assigned: {
      need(1, 1);
      Expr* e = Expression(args[0]);
      if (e->T->K != TK::Obj && e->T->K != TK::Arr && e->T->K != TK::Nil) Fail(args[0], u"Object or pointer required");
      return NewExpr<AssignedE>(at, Std().Bool, e);
    }
    case Special::Odd: {
      need(1, 1);
      return NewExpr<OddE>(at, Std().Bool, Coerce(Expression(args[0]), Std().Int64, args[0]));
    }
    case Special::Exit: {
      need(0, 1);
      if (!asStmt) Fail(at, u"Exit is a statement");
      if (args.empty()) return StmtExpr(NewStmt<FlowS>(at, flExit), at);
      if (!FRoutine || !FRoutine->Result) Fail(args[0], u"Exit with a value is allowed only in a function");
      Sym res = *Find(u"RESULT");
      Stmt* set = MakeAssign(VarExpr(res, args[0]), Coerce(Expression(args[0], res.T), res.T, args[0]), args[0], nullptr);
      return StmtExpr(NewStmt<ExitValS>(at, set), at);
    }
    case Special::Break:
    case Special::Continue:
      need(0, 0);
      if (!asStmt) Fail(at, u"Break and Continue are statements");
      if (FLoopDepth == 0) Fail(at, u"BREAK or CONTINUE outside of loop");
      return StmtExpr(NewStmt<FlowS>(at, sp == Special::Break ? flBreak : flContinue), at);
    case Special::Halt: {
      need(0, 1);
      return StmtExpr(NewStmt<HaltS>(at), at);
    }
    case Special::Delete: {
      need(3, 3);
      Expr* v = var(args[0]);
      if (v->T->K != TK::Str) Fail(args[0], u"String variable required");
      auto* s = NewStmt<DeleteS>(at);
      s->V = v;
      s->From = Coerce(Expression(args[1]), Std().Int64, args[1]);
      s->Count = Coerce(Expression(args[2]), Std().Int64, args[2]);
      return StmtExpr(s, at);
    }
    case Special::Insert: {
      need(3, 3);
      Expr* v = var(args[1]);
      if (v->T->K != TK::Str) Fail(args[1], u"String variable required");
      auto* s = NewStmt<InsertS>(at);
      s->Src = Coerce(Expression(args[0], Std().Str), Std().Str, args[0]);
      s->V = v;
      s->At = Coerce(Expression(args[2]), Std().Int64, args[2]);
      return StmtExpr(s, at);
    }
    case Special::FreeAndNil: {
      need(1, 1);
      Expr* v = var(args[0]);
      if (v->T->K != TK::Obj) Fail(args[0], u"Object variable required");
      auto* s = NewStmt<FreeAndNilS>(at);
      s->V = v;
      return StmtExpr(s, at);
    }
    case Special::Random: {
      need(0, 1);
      auto* r = NewExpr<RandomE>(at, args.empty() ? Std().Float : Std().Int);
      if (!args.empty()) r->N = Coerce(Expression(args[0]), Std().Int64, args[0]);
      return r;
    }
    default: break;
  }
  Fail(at, u"Internal error: unknown built-in");
}

}  // namespace fs
