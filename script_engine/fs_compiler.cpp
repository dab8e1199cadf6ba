// Name resolution and type checks over the syntax tree, producing the executable nodes:
// variables become slot indexes, calls are bound to their routine or handler, and the
// first error is reported with the line and column of the offending token.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include "script_engine/fs_calls.h"

namespace fs {

// ---- static arrays in slots ----

Value NewStaticArray(const Type* t) {
  auto* a = new ArrObj();
  a->Low = t->Low;
  a->Items.resize(static_cast<size_t>(t->High - t->Low + 1));
  for (Value& v : a->Items) InitSlot(v, t->Elem);
  Value r;
  r.SetRef(VT::Arr, a);
  return r;
}

void InitSlot(Value& v, const Type* t) {
  v.Tag = SlotTag(t);
  if (t->K == TK::Arr && !t->Dyn) v = NewStaticArray(t);
}

// ---- host calls ----

void CallHostE::Eval(Ctx& c, Value& out) {
  TfsCall call;
  call.Name = Name;
  call.Script = c.Script;
  Value inst;
  if (Inst) {
    Inst->Eval(c, inst);
    ObjBox* b = ObjOf(inst);
    if (!b) NilObjectError(Line, Col);
    if (b->Freed) RaiseScript(u"EInvalidPointer", u"Invalid pointer operation: the object was freed", Line, Col);
    call.Instance = b->Inst;
    call.Class = b->Cls;
  } else if (CtorClass) {
    call.Class = CtorClass;
  }
  call.Args.reserve(Args.size());
  call.ArgObjects.reserve(Args.size());
  for (const HostArg& a : Args) {
    Value v;
    a.E->Eval(c, v);
    if (a.E->T->K == TK::Obj || a.E->T->K == TK::Nil) {
      ObjBox* b = ObjOf(v);
      call.Args.emplace_back();
      call.ArgObjects.push_back(b && !b->Freed ? b->Inst : nullptr);
    } else {
      try {
        call.Args.push_back(ToVariant(v, a.E->T));
      } catch (...) {
        RethrowAsScript(Line, Col);
      }
      call.ArgObjects.push_back(nullptr);
    }
  }
  try {
    (*H)(call);
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
  for (size_t k = 0; k < Args.size(); ++k) {
    if (!Args[k].ByRef) continue;
    Value v;
    try {
      FromVariant(call.Args[k], Args[k].E->T, v);
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
    if (Value* p = Args[k].E->Addr(c)) *p = std::move(v);
  }
  if (T->K == TK::Void) return;
  if (T->K == TK::Obj) {
    if (!call.ResultObject) {
      out.SetRef(VT::Obj, nullptr);
      return;
    }
    auto* b = new ObjBox();
    b->Inst = call.ResultObject;
    b->Cls = call.ResultClass ? call.ResultClass : CtorClass ? CtorClass : T->Cls;
    b->Owned = CtorClass != nullptr;
    out.SetRef(VT::Obj, b);
    return;
  }
  if (call.Result.IsEmpty() && T->K != TK::Var) {
    InitSlot(out, T);
    if (T->K == TK::Int || T->K == TK::Bool || T->K == TK::Char) out.Int = 0;
    if (T->K == TK::Float) out.Float = 0;
    return;
  }
  try {
    FromVariant(call.Result, T, out);
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
}

String FormatArgs(const String& fmt, const Value& args);

void ExcCreateE::Eval(Ctx& c, Value& out) {
  Value m;
  Msg->Eval(c, m);
  String text = StrOf(m);
  if (Args) {
    Value a;
    Args->Eval(c, a);
    try {
      text = FormatArgs(text, a);
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
  }
  out = MakeException(Cls->Name(), text, nullptr);
  ObjOf(out)->Cls = Cls;
}

namespace {

// ---- types ----

// The predeclared types, shared by every program.
struct TStdTypes {
  Type *Int, *Int64, *Byte, *Word, *Cardinal, *ShortInt, *SmallInt, *Bool, *Char, *Str, *Float, *Date,
      *Var, *Nil, *Void, *ConstArr, *AnyArr;
  std::unordered_map<String, Type*> ByName;  // upper-case names and their aliases

  TStdTypes() {
    Int = Make(TK::Int, u"Integer", IntKind::I32);
    Int64 = Make(TK::Int, u"Int64");
    Byte = Make(TK::Int, u"Byte", IntKind::U8);
    Word = Make(TK::Int, u"Word", IntKind::U16);
    Cardinal = Make(TK::Int, u"Cardinal", IntKind::U32);
    ShortInt = Make(TK::Int, u"ShortInt", IntKind::I8);
    SmallInt = Make(TK::Int, u"SmallInt", IntKind::I16);
    Bool = Make(TK::Bool, u"Boolean");
    Char = Make(TK::Char, u"Char", IntKind::U16);
    Str = Make(TK::Str, u"String");
    Float = Make(TK::Float, u"Double");
    Date = Make(TK::Float, u"TDateTime");
    Date->Date = true;
    Var = Make(TK::Var, u"Variant");
    Nil = Make(TK::Nil, u"Pointer");
    Void = Make(TK::Void, u"untyped");
    ConstArr = Make(TK::Arr, u"array of const");
    ConstArr->Dyn = ConstArr->Open = ConstArr->OfConst = true;
    ConstArr->Elem = Var;
    AnyArr = Make(TK::Arr, u"array");
    AnyArr->Dyn = AnyArr->Open = AnyArr->OfConst = true;
    AnyArr->Elem = Var;
    const std::pair<const char16_t*, Type*> names[] = {
        {u"INTEGER", Int},   {u"LONGINT", Int},        {u"INT64", Int64},   {u"BYTE", Byte},
        {u"WORD", Word},     {u"CARDINAL", Cardinal},  {u"LONGWORD", Cardinal},
        {u"DWORD", Cardinal}, {u"SHORTINT", ShortInt}, {u"SMALLINT", SmallInt},
        {u"NATIVEINT", Int64}, {u"UINT64", Int64},     {u"BOOLEAN", Bool},  {u"BOOL", Bool},
        {u"CHAR", Char},     {u"WIDECHAR", Char},      {u"ANSICHAR", Char}, {u"STRING", Str},
        {u"WIDESTRING", Str}, {u"ANSISTRING", Str},    {u"UNICODESTRING", Str},
        {u"SHORTSTRING", Str}, {u"DOUBLE", Float},     {u"EXTENDED", Float}, {u"SINGLE", Float},
        {u"REAL", Float},    {u"CURRENCY", Float},     {u"TDATETIME", Date}, {u"TDATE", Date},
        {u"TTIME", Date},    {u"VARIANT", Var},        {u"OLEVARIANT", Var}, {u"POINTER", Nil},
    };
    for (auto& [n, t] : names) ByName[n] = t;
  }

 private:
  std::deque<Type> FStore;
  Type* Make(TK k, const char16_t* name, IntKind ik = IntKind::I64) {
    Type& t = FStore.emplace_back();
    t.K = k;
    t.Name = name;
    t.IK = ik;
    return &t;
  }
};

const TStdTypes& Std() {
  static const TStdTypes t;
  return t;
}

bool IsOrdinal(const Type* t) { return t->K == TK::Int || t->K == TK::Bool || t->K == TK::Char; }
bool IsNumeric(const Type* t) { return t->K == TK::Int || t->K == TK::Float; }

// ---- symbols ----

struct Sym {
  enum TKind { sVar, sConst, sType, sRoutine } K;
  Type* T = nullptr;
  int Level = 0;
  int Slot = 0;
  bool ByRef = false;
  Value CV;
  Routine* R = nullptr;
};

struct Scope {
  std::unordered_map<String, Sym> Names;
  Scope* Up = nullptr;
  int Level = 0;
  Routine* R = nullptr;
};

struct TWith {
  Sym Slot;
  TfsClass* Cls;
};

enum class Special {
  None, Length, High, Low, SetLength, Copy, Inc, Dec, Ord, Chr, Succ, Pred, Abs, Sqr, Min, Max,
  Assigned, Exit, Break, Continue, Delete, Insert, FreeAndNil, Random, Odd, Halt
};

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

struct TBuiltinSig {
  BuiltinFn Fn;
  std::shared_ptr<TfsAst> Ast;
  TfsNode* Header;
};

const std::unordered_map<String, TBuiltinSig>& BuiltinSigs() {
  static const std::unordered_map<String, TBuiltinSig> m = [] {
    std::unordered_map<String, TBuiltinSig> r;
    for (const BuiltinDef& d : StdBuiltins()) {
      auto ast = std::make_shared<TfsAst>();
      TfsNode* h = fsParseHeader(d.Decl, *ast);
      r[h->Upper] = TBuiltinSig{d.Fn, ast, h};
    }
    return r;
  }();
  return m;
}

// ---- special-form nodes ----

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
  LengthArrE(Expr* a, int which) : A(a), Which(which) {}
  int64_t EvalInt(Ctx& c) override {
    Value v;
    A->Eval(c, v);
    ArrObj* a = ArrOf(v);
    int64_t low = a ? a->Low : 0, n = a ? static_cast<int64_t>(a->Items.size()) : 0;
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

// ---- the compiler ----

class TCompiler {
 public:
  TCompiler(TfsScript& script, TfsProgram& prog) : FScript(script), FProg(prog) {}

  void Run(StringView source) {
    fsParseProgram(source, FProg.Ast);
    TfsNode* root = FProg.Ast.Root;
    Scope global;
    global.Level = 0;
    FScope = &global;
    Declarations(root->Kids);
    FProg.Main = Block(root->Body);
    for (auto& r : FProg.Routines)
      if (!r->Body) Fail(r->Line, r->Col, u"Unsatisfied forward or external declaration: '" + r->Name + u"'");
    FProg.GlobalTypes = FGlobalTypes;
  }

 private:
  TfsScript& FScript;
  TfsProgram& FProg;
  Scope* FScope = nullptr;
  Routine* FRoutine = nullptr;  // the routine being compiled (nullptr: main block)
  std::vector<Type*> FGlobalTypes;
  std::vector<TWith> FWith;
  int FLoopDepth = 0;
  std::unordered_map<String, int> FHostVarSlots;
  std::unordered_map<const void*, std::vector<ParamInfo>> FSigCache;
  std::unordered_map<const void*, Type*> FResultCache;

  // The libraries a name may come from: the script, its parents, the built-ins.
  std::vector<TfsScript*> Libraries() {
    std::vector<TfsScript*> libs;
    for (TfsScript* s = &FScript; s; s = s->Parent) libs.push_back(s);
    libs.push_back(&BuiltinUnit());
    return libs;
  }

  [[noreturn]] void Fail(int line, int col, const String& msg) { throw TfsCompileError{line, col, msg}; }
  [[noreturn]] void Fail(const TfsNode* n, const String& msg) { Fail(n->Line, n->Col, msg); }

  template <class T, class... A>
  T* NewExpr(const TfsNode* at, Type* type, A&&... args) {
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T* r = p.get();
    r->Line = at ? at->Line : 0;
    r->Col = at ? at->Col : 0;
    r->T = type;
    FProg.Exprs.push_back(std::move(p));
    return r;
  }
  template <class T, class... A>
  T* NewStmt(const TfsNode* at, A&&... args) {
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T* r = p.get();
    r->Line = at ? at->Line : 0;
    r->Col = at ? at->Col : 0;
    FProg.Stmts.push_back(std::move(p));
    return r;
  }
  Type* NewType() {
    FProg.Types.push_back(std::make_unique<Type>());
    return FProg.Types.back().get();
  }

  // ---- constant folding ----

  Expr* Fold(Expr* e, const TfsNode* at) {
    if (e->Const) return e;
    Ctx c;
    c.MaxStr = FScript.MaxStringLength;
    Value v;
    try {
      e->Eval(c, v);
    } catch (ScriptRaise& r) {
      Fail(at, ObjOf(r.Obj)->Exc->Message);
    } catch (Exception& x) {
      Fail(at, x.Message());
    }
    ConstE* k = NewExpr<ConstE>(at, e->T, std::move(v));
    return k;
  }
  Expr* FoldIf(Expr* operand, Expr* e, const TfsNode* at) { return operand->Const ? Fold(e, at) : e; }
  Value ConstValue(TfsNode* n, Type* want = nullptr) {
    Expr* e = Expression(n, want);
    if (want) e = Coerce(e, want, n);
    if (!e->Const) Fail(n, u"Constant expression expected");
    return static_cast<ConstE*>(e)->V;
  }

  // ---- types ----

  Type* LookupTypeName(const String& upper, bool hostDecl) {
    for (Scope* s = FScope; s; s = s->Up) {
      auto it = s->Names.find(upper);
      if (it != s->Names.end()) return it->second.K == Sym::sType ? it->second.T : nullptr;
    }
    auto it = Std().ByName.find(upper);
    if (it != Std().ByName.end()) return it->second;
    if (TfsClass* k = FScript.FindClass(upper)) return ClassType(k);
    for (TfsScript* s : Libraries())
      if (s->Registry().Enums.count(upper)) return Std().Int;
    if (hostDecl) return Std().Var;  // unknown type names of host declarations take any value
    return nullptr;
  }
  std::unordered_map<TfsClass*, Type*> FClassTypes;
  Type* ClassType(TfsClass* k) {
    Type*& t = FClassTypes[k];
    if (!t) {
      t = NewType();
      t->K = TK::Obj;
      t->Cls = k;
      t->Name = k->Name();
    }
    return t;
  }
  Type* TypeOf(TfsNode* n, bool hostDecl = false, bool param = false) {
    switch (n->Kind) {
      case TfsNK::TypeName: {
        if (Type* t = LookupTypeName(n->Upper, hostDecl)) return t;
        Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
      }
      case TfsNK::TypeSet: {
        Type* elem = TypeOf(n->TypeRef, hostDecl);
        Type* t = NewType();
        t->K = TK::Set;
        t->Elem = elem;
        t->Name = u"set of " + elem->Name;
        if (elem->K == TK::Char && !param) Fail(n, u"Sets of Char are supported only as parameters");
        return t;
      }
      case TfsNK::TypeArray: {
        Type* t = NewType();
        t->K = TK::Arr;
        if (n->IsDynamic) {
          if (!n->TypeRef) return Std().AnyArr;
          if (n->TypeRef->Kind == TfsNK::TypeName && n->TypeRef->Upper == u"CONST") return Std().ConstArr;
          t->Dyn = true;
          t->Open = param;
          t->Elem = TypeOf(n->TypeRef, hostDecl);
          t->Name = u"array of " + t->Elem->Name;
          return t;
        }
        // array[a..b, c..d] of T is array[a..b] of array[c..d] of T
        Type* elem = TypeOf(n->TypeRef, hostDecl);
        for (size_t k = n->Kids.size(); k-- > 0;) {
          TfsNode* r = n->Kids[k];
          Type* a = k == 0 ? t : NewType();
          a->K = TK::Arr;
          a->Low = ConstValue(r->Low).Int;
          a->High = ConstValue(r->High).Int;
          if (a->High < a->Low) Fail(r, u"High range limit < low range limit");
          if (a->High - a->Low >= FScript.MaxArrayLength) Fail(r, u"Array too large");
          a->Elem = elem;
          a->Name = u"array[" + IntToStr(a->Low) + u".." + IntToStr(a->High) + u"] of " + elem->Name;
          elem = a;
        }
        return t;
      }
      default: Fail(n, u"Type expected");
    }
  }

  // ---- scopes and slots ----

  Sym* Find(const String& upper) {
    for (Scope* s = FScope; s; s = s->Up) {
      auto it = s->Names.find(upper);
      if (it != s->Names.end()) return &it->second;
    }
    return nullptr;
  }
  void Declare(int line, int col, const String& name, Sym sym) {
    String up = fsUpper(name);
    if (FScope->Names.count(up)) Fail(line, col, u"Identifier redeclared: '" + name + u"'");
    FScope->Names.emplace(up, std::move(sym));
  }
  Sym NewVar(Type* t) {
    Sym s;
    s.K = Sym::sVar;
    s.T = t;
    s.Level = FScope->Level;
    if (FRoutine) {
      s.Slot = static_cast<int>(FRoutine->SlotTypes.size());
      FRoutine->SlotTypes.push_back(t);
    } else {
      s.Slot = static_cast<int>(FGlobalTypes.size());
      FGlobalTypes.push_back(t);
    }
    return s;
  }
  Expr* VarExpr(const Sym& s, const TfsNode* at) {
    Expr* e;
    int cur = FScope->Level;
    if (s.Level == 0 && FRoutine) e = NewExpr<GlobalE>(at, s.T, s.Slot);
    else if (s.Level == 0) e = NewExpr<LocalE>(at, s.T, s.Slot);  // the main block runs on the globals
    else if (s.Level == cur) e = NewExpr<LocalE>(at, s.T, s.Slot);
    else e = NewExpr<OuterE>(at, s.T, cur - s.Level, s.Slot);
    if (s.ByRef) e = NewExpr<RefE>(at, s.T, e);
    return e;
  }

  // ---- declarations ----

  void Declarations(const std::vector<TfsNode*>& decls) {
    for (TfsNode* d : decls) {
      switch (d->Kind) {
        case TfsNK::VarDecl: {
          Type* t = TypeOf(d->TypeRef);
          if (d->Value && d->Names.size() != 1) Fail(d->Value, u"Only one variable can be initialized");
          for (size_t k = 0; k < d->Names.size(); ++k) {
            Sym s = NewVar(t);
            Declare(d->Line, d->NameCols[k], d->Names[k], s);
            if (d->Value) FInits.push_back({s, d->Value, d});
          }
          break;
        }
        case TfsNK::ConstDecl: {
          Sym s;
          s.K = Sym::sConst;
          Type* want = d->TypeRef ? TypeOf(d->TypeRef) : nullptr;
          Expr* e = Expression(d->Value, want);
          if (want) e = Coerce(e, want, d->Value);
          if (!e->Const) Fail(d->Value, u"Constant expression expected");
          s.T = e->T;
          s.CV = static_cast<ConstE*>(e)->V;
          Declare(d->Line, d->Col, d->Name, s);
          break;
        }
        case TfsNK::TypeDecl: {
          Sym s;
          s.K = Sym::sType;
          s.T = TypeOf(d->TypeRef);
          Declare(d->Line, d->Col, d->Name, s);
          break;
        }
        case TfsNK::Routine: RoutineDecl(d); break;
        default: Fail(d, u"Declaration expected");
      }
    }
  }
  struct TInit {
    Sym S;
    TfsNode* Value;
    TfsNode* Decl;
  };
  std::vector<TInit> FInits;  // initialisers of the declarations being compiled

  std::vector<ParamInfo> Params(TfsNode* header, bool hostDecl) {
    std::vector<ParamInfo> out;
    for (TfsNode* p : header->Kids) {
      Type* t = p->TypeRef ? TypeOf(p->TypeRef, hostDecl, true) : Std().Var;
      if (p->Value && p->Names.size() != 1) Fail(p->Value, u"Default value allowed for one parameter only");
      for (const String& n : p->Names) {
        ParamInfo pi;
        pi.Name = n;
        pi.Mode = p->Mode;
        pi.T = t;
        pi.Default = p->Value;
        out.push_back(pi);
      }
    }
    return out;
  }

  void RoutineDecl(TfsNode* d) {
    Routine* r = nullptr;
    Sym* existing = FScope->Names.count(d->Upper) ? &FScope->Names[d->Upper] : nullptr;
    if (existing && existing->K == Sym::sRoutine && !existing->R->Body) {
      r = existing->R;  // the body of a forward declaration
    } else {
      FProg.Routines.push_back(std::make_unique<Routine>());
      r = FProg.Routines.back().get();
      r->Name = d->Name;
      r->Line = d->Line;
      r->Col = d->Col;
      r->Level = FScope->Level + 1;
      r->Params = Params(d, false);
      r->Result = d->IsFunction ? TypeOf(d->ResultType) : nullptr;
      Sym s;
      s.K = Sym::sRoutine;
      s.R = r;
      Declare(d->Line, d->Col, d->Name, s);
    }
    if (d->IsForward) return;  // forward
    Scope sc;
    sc.Up = FScope;
    sc.Level = r->Level;
    sc.R = r;
    Scope* savedScope = FScope;
    Routine* savedRoutine = FRoutine;
    auto savedInits = std::move(FInits);
    FInits.clear();
    auto savedWith = std::move(FWith);
    FWith.clear();
    int savedLoop = FLoopDepth;
    FLoopDepth = 0;
    FScope = &sc;
    FRoutine = r;
    r->SlotTypes.clear();
    r->SlotTypes.push_back(r->Result ? r->Result : Std().Void);
    if (r->Result) {
      Sym res;
      res.K = Sym::sVar;
      res.T = r->Result;
      res.Level = r->Level;
      res.Slot = 0;
      sc.Names.emplace(u"RESULT", res);
    }
    for (const ParamInfo& p : r->Params) {
      Sym s = NewVar(p.T);
      s.ByRef = p.Mode == TfsParamMode::Var || p.Mode == TfsParamMode::Out;
      Declare(d->Line, d->Col, p.Name, s);
    }
    Declarations(d->Decls);
    BlockS* body = Block(d->Body);
    r->Body = body;
    for (size_t k = 0; k < r->SlotTypes.size(); ++k) {
      r->Tags.push_back(SlotTag(r->SlotTypes[k]));
      if (r->SlotTypes[k]->K == TK::Arr && !r->SlotTypes[k]->Dyn) r->NeedInit = true;
    }
    for (size_t k = 0; k < r->Params.size(); ++k)
      if (r->Params[k].Mode == TfsParamMode::Var || r->Params[k].Mode == TfsParamMode::Out) r->Tags[k + 1] = VT::Ref;
    r->Trivial = std::none_of(r->Tags.begin(), r->Tags.end(), [](VT t) { return IsCounted(t); });
    FScope = savedScope;
    FRoutine = savedRoutine;
    FInits = std::move(savedInits);
    FWith = std::move(savedWith);
    FLoopDepth = savedLoop;
  }

  // A block with the pending variable initialisers in front.
  BlockS* Block(TfsNode* n) {
    BlockS* b = NewStmt<BlockS>(n);
    auto inits = std::move(FInits);
    FInits.clear();
    for (TInit& i : inits) {
      Expr* v = Coerce(Expression(i.Value, i.S.T), i.S.T, i.Value);
      b->List.push_back(MakeAssign(VarExpr(i.S, i.Decl), v, i.Decl, nullptr));
    }
    for (TfsNode* s : n->Kids) b->List.push_back(Statement(s));
    return b;
  }

  // ---- type compatibility ----

  // Where an expression starts: errors about a whole operand point there.
  static const TfsNode* StartOf(const TfsNode* n) {
    for (;;) {
      const TfsNode* first = !n                          ? nullptr
                             : n->Kind == TfsNK::Binary ? n->Left
                             : n->Kind == TfsNK::Call || n->Kind == TfsNK::Index || n->Kind == TfsNK::Member
                                 ? n->Base
                                 : nullptr;
      if (!first) return n;
      n = first;
    }
  }

  [[noreturn]] void Incompatible(const TfsNode* at, const Type* a, const Type* b) {
    Fail(StartOf(at), u"Incompatible types: '" + a->Name + u"' and '" + b->Name + u"'");
  }

  bool ClassCompatible(const Type* from, const Type* to) {
    return !to->Cls || (from->Cls && from->Cls->InheritsFrom(to->Cls));
  }

  Expr* Coerce(Expr* e, Type* to, const TfsNode* at) {
    Type* from = e->T;
    if (from == to) return e;
    if (from->K == TK::Void) Fail(at, u"Expression has no value");
    switch (to->K) {
      case TK::Var:
        if (from->K == TK::Var) return e;
        if (from->K == TK::Obj || from->K == TK::ClassRef) Incompatible(at, to, from);
        return FoldIf(e, NewExpr<ToVarE>(at, to, e), at);
      case TK::Int:
        if (from->K == TK::Int) return e;
        break;
      case TK::Bool:
        if (from->K == TK::Bool) return e;
        break;
      case TK::Char:
        if (from->K == TK::Char) return e;
        if (from->K == TK::Str && e->Const && StrOf(static_cast<ConstE*>(e)->V).size() == 1)
          return NewExpr<ConstE>(at, to, MkInt(StrOf(static_cast<ConstE*>(e)->V)[0]));
        break;
      case TK::Str:
        if (from->K == TK::Str) return e;
        if (from->K == TK::Char) return FoldIf(e, NewExpr<CharToStrE>(at, to, e), at);
        break;
      case TK::Float:
        if (from->K == TK::Float) {
          if (to->Date == from->Date || !e->Const) return e;
          return NewExpr<ConstE>(at, to, static_cast<ConstE*>(e)->V);
        }
        if (from->K == TK::Int) return FoldIf(e, NewExpr<IntToFloatE>(at, to, e), at);
        break;
      case TK::Obj:
        if (from->K == TK::Nil) {
          Value nil;
          nil.Tag = VT::Obj;
          return NewExpr<ConstE>(at, to, nil);
        }
        if (from->K == TK::Obj && ClassCompatible(from, to)) return e;
        Incompatible(at, to, from);
      case TK::Arr:
        if (from->K == TK::Nil && to->Dyn) {
          Value nil;
          nil.Tag = VT::Arr;
          return NewExpr<ConstE>(at, to, nil);
        }
        if (from->K == TK::Arr) {
          if (to->OfConst && from->Elem && from->Elem->K != TK::Obj) {
            if (from->OfConst) return e;
            return NewExpr<ArrToConstE>(at, to, e);
          }
          if (from->Elem && to->Elem && SameType(from->Elem, to->Elem) &&
              (to->Open || (to->Dyn == from->Dyn && to->Low == from->Low && to->High == from->High)))
            return e;
        }
        if (from->K == TK::Var && to->Dyn) return NewExpr<FromVarE>(at, to, e);
        Incompatible(at, to, from);
      case TK::Set:
        if (from->K == TK::Set && from->Elem->K == to->Elem->K) return e;
        if (to->Elem->K == TK::Char && from->K == TK::Arr && from->Elem && from->Elem->K == TK::Str) return e;
        Incompatible(at, to, from);
      default: break;
    }
    if (from->K == TK::Var && (to->K == TK::Int || to->K == TK::Bool || to->K == TK::Char || to->K == TK::Str ||
                               to->K == TK::Float))
      return NewExpr<FromVarE>(at, to, e);
    Incompatible(at, to, from);
  }

  bool SameType(const Type* a, const Type* b) {
    if (a == b) return true;
    if (a->K != b->K) return false;
    if (a->K == TK::Arr) return a->Dyn == b->Dyn && a->Low == b->Low && a->High == b->High && SameType(a->Elem, b->Elem);
    if (a->K == TK::Obj) return a->Cls == b->Cls;
    return true;
  }

  // Array value to array of variants (array of T passed to array of const).
  struct ArrToConstE : Expr {
    Expr* A;
    explicit ArrToConstE(Expr* a) : A(a) {}
    void Eval(Ctx& c, Value& out) override {
      Value v;
      A->Eval(c, v);
      auto* r = new ArrObj();
      if (ArrObj* a = ArrOf(v))
        for (const Value& x : a->Items) r->Items.push_back(MkVar(ToVariant(x, A->T->Elem)));
      out.SetRef(VT::Arr, r);
    }
  };

  // ---- expressions ----

  Expr* Expression(TfsNode* n, Type* want = nullptr) {
    switch (n->Kind) {
      case TfsNK::IntLit: {
        int64_t v = n->IntValue;
        return NewExpr<ConstE>(n, v >= INT32_MIN && v <= INT32_MAX ? Std().Int : Std().Int64, MkInt(v));
      }
      case TfsNK::FloatLit: return NewExpr<ConstE>(n, Std().Float, MkFloat(n->FloatValue));
      case TfsNK::StrLit:
        if (n->Name.size() == 1 && want && want->K == TK::Char) return NewExpr<ConstE>(n, Std().Char, MkInt(n->Name[0]));
        if (n->Name.size() == 1 && !want) return NewExpr<ConstE>(n, Std().Char, MkInt(n->Name[0]));
        return NewExpr<ConstE>(n, Std().Str, MkStr(n->Name));
      case TfsNK::Nil: {
        Value v;
        v.Tag = VT::Obj;
        return NewExpr<ConstE>(n, Std().Nil, v);
      }
      case TfsNK::Name: return NameExpr(n, {}, n, false);
      case TfsNK::Call: return CallExpr(n, false);
      case TfsNK::Member: return MemberExpr(n, {}, n, false);
      case TfsNK::Index: return IndexExpr(n);
      case TfsNK::Unary: return UnaryExpr(n);
      case TfsNK::Binary: return BinaryExpr(n);
      case TfsNK::SetCons: return SetExpr(n, want);
      default: Fail(n, u"Expression expected");
    }
  }

  Expr* SetExpr(TfsNode* n, Type* want) {
    if (want && want->K == TK::Arr) {
      auto* a = NewExpr<ArrayConsE>(n, want);
      Type* elem = want->Elem ? want->Elem : Std().Var;
      for (TfsNode* k : n->Kids) {
        if (k->Kind == TfsNK::Range) Fail(k, u"Ranges are not allowed in an array constructor");
        a->Elems.push_back(Coerce(Expression(k, elem), elem, k));
      }
      if (!want->Open) {
        Type* t = NewType();
        *t = *want;
        t->Dyn = true;
        a->T = t;
      }
      return a;
    }
    if (want && want->K == TK::Set && want->Elem->K == TK::Char) {
      // set of char for a host: the members as one-character texts
      auto* a = NewExpr<ArrayConsE>(n, ArrayOf(Std().Str));
      for (TfsNode* k : n->Kids) {
        if (k->Kind == TfsNK::Range) {
          Value lo = ConstValue(k->Low, Std().Char), hi = ConstValue(k->High, Std().Char);
          for (int64_t ch = lo.Int; ch <= hi.Int; ++ch)
            a->Elems.push_back(NewExpr<ConstE>(k, Std().Str, MkStr(String(1, static_cast<char16_t>(ch)))));
        } else {
          a->Elems.push_back(Coerce(Expression(k, Std().Char), Std().Str, k));
        }
      }
      return a;
    }
    if (want && want->K == TK::Set) {
      auto* m = NewExpr<SetMaskE>(n, want);
      for (TfsNode* k : n->Kids) {
        if (k->Kind == TfsNK::Range)
          m->Elems.push_back({Coerce(Expression(k->Low), want->Elem, k->Low), Coerce(Expression(k->High), want->Elem, k->High)});
        else
          m->Elems.push_back({Coerce(Expression(k), want->Elem, k), nullptr});
      }
      return m;
    }
    // Without a target: an array constructor of variants.
    auto* a = NewExpr<ArrayConsE>(n, Std().ConstArr);
    for (TfsNode* k : n->Kids) {
      if (k->Kind == TfsNK::Range) Fail(k, u"Ranges are allowed only after 'in'");
      a->Elems.push_back(Coerce(Expression(k), Std().Var, k));
    }
    return a;
  }

  Expr* UnaryExpr(TfsNode* n) {
    Expr* a = Expression(n->Operand);
    Type* t = a->T;
    Expr* r = nullptr;
    if (n->Op == TfsTok::kNot) {
      if (t->K == TK::Bool) r = NewExpr<NotB>(n, t, a);
      else if (t->K == TK::Int) r = NewExpr<NotI>(n, t, a);
      else if (t->K == TK::Var) r = NewExpr<VarNegE>(n, t, a, true);
      else Fail(n, u"Operator not applicable to this operand type");
    } else if (n->Op == TfsTok::Minus) {
      if (t->K == TK::Int) r = NewExpr<NegI>(n, t->IK == IntKind::I64 ? t : Std().Int64, a);
      else if (t->K == TK::Float) r = NewExpr<NegF>(n, t, a);
      else if (t->K == TK::Var) r = NewExpr<VarNegE>(n, t, a, false);
      else Fail(n, u"Operator not applicable to this operand type");
      if (t->K == TK::Int && a->Const && a->T->IK != IntKind::I64) {
        r = Fold(r, n);
        int64_t v = static_cast<ConstE*>(r)->V.Int;
        r->T = v >= INT32_MIN && v <= INT32_MAX ? Std().Int : Std().Int64;
        return r;
      }
    } else {
      if (!IsNumeric(t) && t->K != TK::Var) Fail(n, u"Operator not applicable to this operand type");
      return a;
    }
    return a->Const ? Fold(r, n) : r;
  }

  static bool IsCmp(TfsTok op) {
    return op == TfsTok::Eq || op == TfsTok::Ne || op == TfsTok::Lt || op == TfsTok::Gt || op == TfsTok::Le ||
           op == TfsTok::Ge;
  }

  template <template <class> class N, class Eq, class Ne, class Lt, class Gt, class Le, class Ge>
  Expr* Cmp(TfsNode* n, Expr* a, Expr* b) {
    Type* bt = Std().Bool;
    switch (n->Op) {
      case TfsTok::Eq: return NewExpr<N<Eq>>(n, bt, a, b);
      case TfsTok::Ne: return NewExpr<N<Ne>>(n, bt, a, b);
      case TfsTok::Lt: return NewExpr<N<Lt>>(n, bt, a, b);
      case TfsTok::Gt: return NewExpr<N<Gt>>(n, bt, a, b);
      case TfsTok::Le: return NewExpr<N<Le>>(n, bt, a, b);
      default: return NewExpr<N<Ge>>(n, bt, a, b);
    }
  }

  // An integer operation, specialised for local and constant operands.
  template <class Op>
  Expr* BinInt(const TfsNode* n, Type* t, Expr* a, Expr* b) {
    auto* la = dynamic_cast<LocalE*>(a);
    auto* lb = dynamic_cast<LocalE*>(b);
    if (la && b->Const) return NewExpr<BinILC<Op>>(n, t, la->S, static_cast<ConstE*>(b)->V.Int);
    if (la && lb) return NewExpr<BinILL<Op>>(n, t, la->S, lb->S);
    if (la) return NewExpr<BinILX<Op>>(n, t, la->S, b);
    if (b->Const && !a->Const) return NewExpr<BinIXC<Op>>(n, t, a, static_cast<ConstE*>(b)->V.Int);
    return NewExpr<BinI<Op>>(n, t, a, b);
  }
  Expr* CmpInt(TfsNode* n, Expr* a, Expr* b) {
    Type* bt = Std().Bool;
    switch (n->Op) {
      case TfsTok::Eq: return BinInt<OpEq>(n, bt, a, b);
      case TfsTok::Ne: return BinInt<OpNe>(n, bt, a, b);
      case TfsTok::Lt: return BinInt<OpLt>(n, bt, a, b);
      case TfsTok::Gt: return BinInt<OpGt>(n, bt, a, b);
      case TfsTok::Le: return BinInt<OpLe>(n, bt, a, b);
      default: return BinInt<OpGe>(n, bt, a, b);
    }
  }

  Type* IntResult(Type* a, Type* b) {
    return a->IK == IntKind::I64 || b->IK == IntKind::I64 ? Std().Int64 : Std().Int;
  }

  Expr* BinaryExpr(TfsNode* n) {
    TfsTok op = n->Op;
    if (op == TfsTok::kIn) return InExpr(n);
    if (op == TfsTok::kIs || op == TfsTok::kAs) {
      Expr* a = Expression(n->Left);
      if (a->T->K != TK::Obj) Fail(n->Left, u"Object expected");
      TfsClass* k = ClassNamed(n->Right);
      if (op == TfsTok::kIs) return NewExpr<IsE>(n, Std().Bool, a, k);
      return NewExpr<AsE>(n, ClassType(k), a, k);
    }
    Expr* a = Expression(n->Left);
    Expr* b = Expression(n->Right, a->T->K == TK::Char || a->T->K == TK::Str ? a->T : nullptr);
    Type *ta = a->T, *tb = b->T;
    Expr* r = nullptr;
    if (ta->K == TK::Void || tb->K == TK::Void) Fail(n, u"Expression has no value");
    if (ta->K == TK::Var || tb->K == TK::Var) {
      if (ta->K == TK::Obj || tb->K == TK::Obj) Fail(n, u"Operator not applicable to this operand type");
      a = Coerce(a, Std().Var, n->Left);
      b = Coerce(b, Std().Var, n->Right);
      if (IsCmp(op)) r = NewExpr<VarCmpE>(n, Std().Bool, op, a, b);
      else r = NewExpr<VarBinE>(n, Std().Var, op, a, b);
      return r;
    }
    bool strs = (ta->K == TK::Str || ta->K == TK::Char) && (tb->K == TK::Str || tb->K == TK::Char);
    if (op == TfsTok::Plus && strs) {
      r = NewExpr<ConcatE>(n, Std().Str, Coerce(a, Std().Str, n->Left), Coerce(b, Std().Str, n->Right));
    } else if (IsCmp(op)) {
      if (IsOrdinal(ta) && IsOrdinal(tb) && (ta->K == tb->K || (ta->K == TK::Int && tb->K == TK::Int))) {
        r = CmpInt(n, a, b);
      } else if (IsNumeric(ta) && IsNumeric(tb)) {
        r = Cmp<CmpF, FEq, FNe, FLt, FGt, FLe, FGe>(n, Coerce(a, Std().Float, n->Left), Coerce(b, Std().Float, n->Right));
      } else if (strs) {
        r = Cmp<CmpS, SEq, SNe, SLt, SGt, SLe, SGe>(n, Coerce(a, Std().Str, n->Left), Coerce(b, Std().Str, n->Right));
      } else if ((ta->K == TK::Obj || ta->K == TK::Nil) && (tb->K == TK::Obj || tb->K == TK::Nil) &&
                 (op == TfsTok::Eq || op == TfsTok::Ne)) {
        r = NewExpr<CmpObjE>(n, Std().Bool, a, b, op == TfsTok::Ne);
      } else if (ta->K == TK::Arr && tb->K == TK::Nil && (op == TfsTok::Eq || op == TfsTok::Ne)) {
        r = NewExpr<CmpObjE>(n, Std().Bool, a, Coerce(b, ta, n->Right), op == TfsTok::Ne);
      } else {
        Incompatible(n, ta, tb);
      }
    } else if (op == TfsTok::kAnd || op == TfsTok::kOr || op == TfsTok::kXor) {
      if (ta->K == TK::Bool && tb->K == TK::Bool) {
        if (op == TfsTok::kAnd) r = NewExpr<AndB>(n, ta, a, b);
        else if (op == TfsTok::kOr) r = NewExpr<OrB>(n, ta, a, b);
        else r = NewExpr<BinI<OpXor>>(n, ta, a, b);
      } else if (ta->K == TK::Int && tb->K == TK::Int) {
        Type* t = IntResult(ta, tb);
        if (op == TfsTok::kAnd) r = BinInt<OpAnd>(n, t, a, b);
        else if (op == TfsTok::kOr) r = BinInt<OpOr>(n, t, a, b);
        else r = BinInt<OpXor>(n, t, a, b);
      } else if (ta->K == TK::Set && tb->K == TK::Set) {
        if (op == TfsTok::kOr) Fail(n, u"Operator not applicable to this operand type");
        Fail(n, u"Operator not applicable to this operand type");
      } else {
        Fail(n, u"Operator not applicable to this operand type");
      }
    } else if (op == TfsTok::kDiv || op == TfsTok::kMod || op == TfsTok::kShl || op == TfsTok::kShr) {
      if (ta->K != TK::Int || tb->K != TK::Int) Fail(n, u"Operator not applicable to this operand type");
      Type* t = IntResult(ta, tb);
      if (op == TfsTok::kDiv) r = BinInt<OpDiv>(n, t, a, b);
      else if (op == TfsTok::kMod) r = BinInt<OpMod>(n, t, a, b);
      else if (op == TfsTok::kShl) r = BinInt<OpShl>(n, t, a, b);
      else r = BinInt<OpShr>(n, t, a, b);
    } else if (op == TfsTok::Slash) {
      if (!IsNumeric(ta) || !IsNumeric(tb)) Fail(n, u"Operator not applicable to this operand type");
      r = NewExpr<BinF<FDiv>>(n, Std().Float, Coerce(a, Std().Float, n->Left), Coerce(b, Std().Float, n->Right));
    } else if (op == TfsTok::Plus || op == TfsTok::Minus || op == TfsTok::Star) {
      if (ta->K == TK::Int && tb->K == TK::Int) {
        Type* t = IntResult(ta, tb);
        if (op == TfsTok::Plus) r = BinInt<OpAdd>(n, t, a, b);
        else if (op == TfsTok::Minus) r = BinInt<OpSub>(n, t, a, b);
        else r = BinInt<OpMul>(n, t, a, b);
      } else if (IsNumeric(ta) && IsNumeric(tb)) {
        Type* t = (ta->Date || tb->Date) && op != TfsTok::Star ? Std().Date : Std().Float;
        if (op == TfsTok::Minus && ta->Date && tb->Date) t = Std().Float;
        a = Coerce(a, Std().Float, n->Left);
        b = Coerce(b, Std().Float, n->Right);
        if (op == TfsTok::Plus) r = NewExpr<BinF<FAdd>>(n, t, a, b);
        else if (op == TfsTok::Minus) r = NewExpr<BinF<FSub>>(n, t, a, b);
        else r = NewExpr<BinF<FMul>>(n, t, a, b);
      } else if (ta->K == TK::Set && tb->K == TK::Set) {
        Fail(n, u"Operator not applicable to this operand type");
      } else {
        Incompatible(n, ta, tb);
      }
    } else {
      Fail(n, u"Operator not applicable to this operand type");
    }
    return a->Const && b->Const ? Fold(r, n) : r;
  }

  Expr* InExpr(TfsNode* n) {
    Expr* x = Expression(n->Left);
    if (!IsOrdinal(x->T)) Fail(n->Left, u"Ordinal type required");
    if (n->Right->Kind == TfsNK::SetCons) {
      auto* s = NewExpr<InSetE>(n, Std().Bool);
      s->X = x;
      bool all = true;
      for (TfsNode* k : n->Right->Kids) {
        Expr *lo, *hi = nullptr;
        if (k->Kind == TfsNK::Range) {
          lo = Coerce(Expression(k->Low, x->T), x->T, k->Low);
          hi = Coerce(Expression(k->High, x->T), x->T, k->High);
        } else {
          lo = Coerce(Expression(k, x->T), x->T, k);
        }
        if (!IsOrdinal(lo->T) || (hi && !IsOrdinal(hi->T))) Fail(k, u"Ordinal type required");
        all = all && lo->Const && (!hi || hi->Const);
        s->Elems.push_back({lo, hi});
      }
      if (all) {
        s->AllConst = true;
        for (auto& [lo, hi] : s->Elems) {
          int64_t a = static_cast<ConstE*>(lo)->V.Int, b = hi ? static_cast<ConstE*>(hi)->V.Int : a;
          if (a < 0 || b > 65535) {
            s->AllConst = false;
            break;
          }
          if (s->Bits.size() * 64 <= static_cast<size_t>(b)) s->Bits.resize(static_cast<size_t>(b) / 64 + 1);
          for (int64_t v = a; v <= b; ++v) s->Bits[v >> 6] |= uint64_t{1} << (v & 63);
        }
      }
      return s;
    }
    Expr* set = Expression(n->Right);
    if (set->T->K != TK::Set || set->T->Elem->K == TK::Char) Fail(n->Right, u"Set expected");
    return NewExpr<InMaskE>(n, Std().Bool, x, set);
  }

  TfsClass* ClassNamed(TfsNode* n) {
    if (n->Kind != TfsNK::Name && n->Kind != TfsNK::TypeName) Fail(n, u"Class type expected");
    TfsClass* k = FScript.FindClass(n->Upper);
    if (!k) Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
    return k;
  }

  // ---- names and calls ----

  // What a name means here: a with-object member, a variable, a constant, a routine, a
  // built-in, a host registration, a class.
  Expr* NameExpr(TfsNode* n, std::vector<TfsNode*> args, const TfsNode* callAt, bool isCall, bool asStmt = false) {
    const String& up = n->Upper;
    for (size_t w = FWith.size(); w-- > 0;) {
      if (FWith[w].Cls->FindMember(up) || up == u"FREE" || up == u"CLASSNAME")
        return Member(VarExpr(FWith[w].Slot, n), FWith[w].Cls, n, args, isCall);
    }
    if (Sym* s = Find(up)) {
      switch (s->K) {
        case Sym::sVar:
          if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
          return VarExpr(*s, n);
        case Sym::sConst:
          if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
          return NewExpr<ConstE>(n, s->T, s->CV);
        case Sym::sType: {
          // A type cast: Integer(x), Char(65), String(v), TStringList(obj)...
          if (!isCall || args.size() != 1) Fail(n, u"Expression expected");
          return Cast(s->T, args[0], n);
        }
        case Sym::sRoutine: return CallRoutine(s->R, args, callAt);
      }
    }
    auto sp = Specials().find(up);
    if (sp != Specials().end()) return SpecialCall(sp->second, n, args, callAt, asStmt);
    // host registrations: this script, then its parents
    for (TfsScript* sc : Libraries()) {
      auto& reg = sc->Registry();
      auto f = reg.Funcs.find(up);
      if (f != reg.Funcs.end()) return HostFunc(f->second, args, callAt);
      auto o = reg.Objects.find(up);
      if (o != reg.Objects.end()) {
        if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
        auto* box = new ObjBox();
        box->Inst = o->second.Obj;
        box->Cls = o->second.Cls;
        Value v;
        v.SetRef(VT::Obj, box);
        return NewExpr<ConstE>(n, ClassType(o->second.Cls), v);
      }
      auto v = reg.Vars.find(up);
      if (v != reg.Vars.end()) {
        if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
        Type* t = LookupTypeName(fsUpper(v->second.TypeName), true);
        if (v->second.IsConst) {
          Value cv;
          FromVariant(v->second.Value, t, cv);
          return NewExpr<ConstE>(n, t, cv);
        }
        auto it = FHostVarSlots.find(up);
        int slot;
        if (it == FHostVarSlots.end()) {
          slot = static_cast<int>(FGlobalTypes.size());
          FGlobalTypes.push_back(t);
          FHostVarSlots[up] = slot;
          FProg.HostVars.push_back({slot, sc, up, t});
        } else {
          slot = it->second;
        }
        return NewExpr<GlobalE>(n, t, slot);
      }
      for (auto& [ename, members] : reg.Enums)
        for (size_t k = 0; k < members.size(); ++k)
          if (fsUpper(members[k]) == up) {
            if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
            return NewExpr<ConstE>(n, Std().Int, MkInt(static_cast<int64_t>(k)));
          }
    }
    auto b = BuiltinSigs().find(up);
    if (b != BuiltinSigs().end()) return BuiltinCall(b->second, args, callAt);
    auto ty = Std().ByName.find(up);
    if (ty != Std().ByName.end() && isCall && args.size() == 1) return Cast(ty->second, args[0], n);
    if (TfsClass* k = FScript.FindClass(up)) {
      if (isCall && args.size() == 1) return Cast(ClassType(k), args[0], n);
      Type* t = NewType();
      t->K = TK::ClassRef;
      t->Cls = k;
      t->Name = k->Name();
      return NewExpr<ConstE>(n, t, Value());
    }
    if (up == u"TRUE" || up == u"FALSE") return NewExpr<ConstE>(n, Std().Bool, MkInt(up == u"TRUE"));
    if (up == u"MAXINT") return NewExpr<ConstE>(n, Std().Int, MkInt(INT32_MAX));
    Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
  }

  Expr* Cast(Type* to, TfsNode* arg, const TfsNode* at) {
    Expr* e = Expression(arg);
    Type* from = e->T;
    if (IsOrdinal(to) && IsOrdinal(from)) {
      struct CastE : IntExpr {
        Expr* A;
        IntKind K;
        bool B;
        CastE(Expr* a, IntKind k, bool b) : A(a), K(k), B(b) {}
        int64_t EvalInt(Ctx& c) override {
          int64_t v = A->EvalInt(c);
          return B ? v != 0 : Truncate(K, v);
        }
      };
      Expr* r = NewExpr<CastE>(at, to, e, to->K == TK::Char ? IntKind::U16 : to->IK, to->K == TK::Bool);
      return e->Const ? Fold(r, at) : r;
    }
    if (to->K == TK::Obj && (from->K == TK::Obj || from->K == TK::Nil)) {
      e->T = to;  // an unchecked cast as in Delphi, the object keeps its real class
      return e;
    }
    return Coerce(e, to, at);
  }

  // Arguments matched to parameters: defaults filled in, var parameters checked.
  std::vector<Expr*> BindArgs(const std::vector<ParamInfo>& ps, const std::vector<TfsNode*>& args,
                              const TfsNode* at, const String& name) {
    if (args.size() > ps.size()) Fail(args[ps.size()], u"Too many actual parameters");
    std::vector<Expr*> out;
    for (size_t k = 0; k < ps.size(); ++k) {
      const ParamInfo& p = ps[k];
      if (k >= args.size()) {
        if (!p.Default) Fail(at, u"Not enough actual parameters for '" + name + u"'");
        Scope* saved = FScope;
        Scope empty;
        FScope = &empty;
        Value v = ConstValue(p.Default, p.T);
        FScope = saved;
        out.push_back(NewExpr<ConstE>(at, p.T, v));
        continue;
      }
      TfsNode* a = args[k];
      if (p.Mode == TfsParamMode::Var || p.Mode == TfsParamMode::Out) {
        Expr* e = Expression(a);
        if (!e->IsVariable() && !dynamic_cast<ArrIndexE*>(e)) Fail(StartOf(a), u"Variable required");
        bool same = SameType(e->T, p.T) || (p.T->K == TK::Var && FHostArgs) ||
                    (e->T->K == TK::Int && p.T->K == TK::Int && (FHostArgs || e->T->IK == p.T->IK)) ||
                    (FHostArgs && e->T->K == p.T->K) ||
                    (p.T->K == TK::Obj && e->T->K == TK::Obj && ClassCompatible(e->T, p.T));
        if (!same) Fail(StartOf(a), u"Types of actual and formal var parameters must be identical");
        out.push_back(e);
        continue;
      }
      Expr* e = Expression(a, p.T);
      out.push_back(Coerce(e, p.T, a));
    }
    return out;
  }
  bool FHostArgs = false;

  Expr* CallRoutine(Routine* r, const std::vector<TfsNode*>& args, const TfsNode* at) {
    auto* c = NewExpr<CallScriptE>(at, r->Result ? r->Result : Std().Void);
    c->R = r;
    c->Args = BindArgs(r->Params, args, at, r->Name);
    for (size_t k = 0; k < c->Args.size(); ++k) {
      const ParamInfo& p = r->Params[k];
      uint8_t m = 0;
      if (p.Mode == TfsParamMode::Var || p.Mode == TfsParamMode::Out) {
        m = c->Args[k]->IsVariable() ? 1 : 2;
        if (m == 2) c->CopyBack = true;
      } else if (p.T->K == TK::Arr && !p.T->Dyn) {
        m = 3;
      }
      c->Mode.push_back(m);
      c->IntArg.push_back(m == 0 && (p.T->K == TK::Int || p.T->K == TK::Bool || p.T->K == TK::Char));
    }
    c->Hops = r->Level - 1 == 0 ? -1 : FScope->Level - (r->Level - 1);
    return c;
  }

  Expr* BuiltinCall(const TBuiltinSig& sig, const std::vector<TfsNode*>& args, const TfsNode* at) {
    auto& ps = Sig(&sig, sig.Header, false);
    Type* rt = Result(&sig, sig.Header, false);
    auto* c = NewExpr<CallBuiltinE>(at, rt);
    c->Fn = sig.Fn;
    c->Args = BindArgs(ps, args, at, sig.Header->Name);
    for (size_t k = 0; k < ps.size(); ++k) {
      bool ref = ps[k].Mode == TfsParamMode::Var || ps[k].Mode == TfsParamMode::Out;
      c->ByRef.push_back(ref);
      c->Formal.push_back(ps[k].T);
      c->AnyRef = c->AnyRef || ref;
    }
    return c;
  }

  const std::vector<ParamInfo>& Sig(const void* key, TfsNode* header, bool host) {
    auto it = FSigCache.find(key);
    if (it != FSigCache.end()) return it->second;
    Scope* saved = FScope;
    Scope empty;
    FScope = &empty;
    auto ps = Params(header, host);
    FScope = saved;
    return FSigCache[key] = std::move(ps);
  }
  Type* Result(const void* key, TfsNode* header, bool host) {
    auto it = FResultCache.find(key);
    if (it != FResultCache.end()) return it->second;
    Type* t = header->IsFunction ? TypeOf(header->ResultType, host) : Std().Void;
    return FResultCache[key] = t;
  }

  CallHostE* HostCall(std::shared_ptr<void> keep, const TfsCallHandler* h, const String& name,
                      const std::vector<ParamInfo>& ps, Type* rt, const std::vector<TfsNode*>& args, const TfsNode* at) {
    auto* c = NewExpr<CallHostE>(at, rt);
    c->Keep = std::move(keep);
    c->H = h;
    c->Name = name;
    FHostArgs = true;
    std::vector<Expr*> bound = BindArgs(ps, args, at, name);
    FHostArgs = false;
    for (size_t k = 0; k < bound.size(); ++k)
      c->Args.push_back({bound[k], ps[k].T, ps[k].Mode == TfsParamMode::Var || ps[k].Mode == TfsParamMode::Out});
    return c;
  }

  Expr* HostFunc(const std::shared_ptr<TfsScript::TRegistry::THostFunc>& f, const std::vector<TfsNode*>& args,
                 const TfsNode* at) {
    auto& ps = Sig(f.get(), f->Header, true);
    Type* rt = Result(f.get(), f->Header, true);
    return HostCall(f, &f->Handler, f->Name, ps, rt, args, at);
  }

  // obj.Name or obj.Name(args) on a class.
  Expr* Member(Expr* obj, TfsClass* cls, const TfsNode* n, const std::vector<TfsNode*>& args, bool isCall,
               std::vector<TfsNode*>* index = nullptr) {
    const String& up = n->Upper;
    bool classRef = obj->T->K == TK::ClassRef;
    if (!classRef && up == u"FREE") {
      if (!args.empty()) Fail(n, u"Too many actual parameters");
      return NewExpr<FreeE>(n, Std().Void, obj);
    }
    if (!classRef && up == u"CLASSNAME") return NewExpr<ClassNameE>(n, Std().Str, obj);
    TfsClass* exc = BuiltinClass(u"Exception");
    if (classRef && cls->InheritsFrom(exc) && (up == u"CREATE" || up == u"CREATEFMT")) {
      if (up == u"CREATE") {
        if (args.size() != 1) Fail(n, u"Wrong number of parameters for '" + n->Name + u"'");
        return NewExpr<ExcCreateE>(n, ClassType(cls), cls, Coerce(Expression(args[0]), Std().Str, args[0]));
      }
      if (args.size() != 2) Fail(n, u"Wrong number of parameters for '" + n->Name + u"'");
      auto* e = NewExpr<ExcCreateE>(n, ClassType(cls), cls, Coerce(Expression(args[0]), Std().Str, args[0]));
      e->Args = Coerce(Expression(args[1], Std().ConstArr), Std().ConstArr, args[1]);
      return e;
    }
    const TfsClass::TMember* m = cls->FindMember(up);
    if (!m) Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
    std::shared_ptr<void> keep(std::shared_ptr<void>(), const_cast<TfsClass::TMember*>(m));
    switch (m->Kind) {
      case TfsClass::TMember::mkCtor: {
        if (!classRef) Fail(n, u"Constructors are called on the class: '" + n->Name + u"'");
        auto& ps = Sig(m, m->Header, true);
        CallHostE* c = HostCall(keep, &m->Handler, up, ps, ClassType(cls), args, n);
        c->CtorClass = cls;
        return c;
      }
      case TfsClass::TMember::mkMethod: {
        if (classRef) Fail(n, u"Method needs an object: '" + n->Name + u"'");
        auto& ps = Sig(m, m->Header, true);
        Type* rt = Result(m, m->Header, true);
        CallHostE* c = HostCall(keep, &m->Handler, up, ps, rt, args, n);
        c->Inst = obj;
        return c;
      }
      default: {
        if (classRef) Fail(n, u"Property needs an object: '" + n->Name + u"'");
        if (isCall && !args.empty()) Fail(n, u"Not a method: '" + n->Name + u"'");
        std::vector<TfsNode*> idx = index ? *index : std::vector<TfsNode*>{};
        if (m->Kind == TfsClass::TMember::mkIndexProp && idx.size() != m->IndexTypes.size())
          Fail(n, u"Index expected for property '" + n->Name + u"'");
        if (m->Kind == TfsClass::TMember::mkProp && !idx.empty()) Fail(n, u"Property has no index: '" + n->Name + u"'");
        std::vector<ParamInfo> ps;
        for (const String& tn : m->IndexTypes) {
          ParamInfo p;
          p.T = LookupTypeName(fsUpper(Trim(tn)), true);
          ps.push_back(p);
        }
        Type* pt = LookupTypeName(fsUpper(m->TypeName), true);
        CallHostE* c = HostCall(keep, &m->Handler, up, ps, pt, idx, n);
        c->Inst = obj;
        return c;
      }
    }
  }

  // The property setter call for "target := value".
  CallHostE* PropSetter(Expr* obj, TfsClass* cls, const TfsNode* n, const std::vector<TfsNode*>& idx, TfsNode* value) {
    const TfsClass::TMember* m = n ? cls->FindMember(n->Upper) : cls->DefaultProperty();
    if (!m || (m->Kind != TfsClass::TMember::mkProp && m->Kind != TfsClass::TMember::mkIndexProp))
      Fail(n ? n : value, u"Left side cannot be assigned to");
    if (!m->Setter) Fail(n ? n : value, u"Cannot assign to a read-only property");
    if (idx.size() != m->IndexTypes.size()) Fail(n ? n : value, u"Index expected for property '" + m->Name + u"'");
    std::vector<ParamInfo> ps;
    for (const String& tn : m->IndexTypes) {
      ParamInfo p;
      p.T = LookupTypeName(fsUpper(Trim(tn)), true);
      ps.push_back(p);
    }
    ParamInfo pv;
    pv.T = LookupTypeName(fsUpper(m->TypeName), true);
    ps.push_back(pv);
    std::vector<TfsNode*> all = idx;
    all.push_back(value);
    std::shared_ptr<void> keep(std::shared_ptr<void>(), const_cast<TfsClass::TMember*>(m));
    CallHostE* c = HostCall(keep, &m->Setter, fsUpper(m->Name), ps, Std().Void, all, n ? n : value);
    c->Inst = obj;
    return c;
  }

  Expr* MemberExpr(TfsNode* n, std::vector<TfsNode*> args, const TfsNode*, bool isCall, std::vector<TfsNode*>* index = nullptr) {
    Expr* base = Expression(n->Base);
    if (base->T->K != TK::Obj && base->T->K != TK::ClassRef) Fail(n, u"Record, object or class type required");
    return Member(base, base->T->Cls, n, args, isCall, index);
  }

  Expr* CallExpr(TfsNode* n, bool asStmt) {
    TfsNode* f = n->Base;
    if (f->Kind == TfsNK::Name) return NameExpr(f, n->Kids, n, true, asStmt);
    if (f->Kind == TfsNK::Member) return MemberExpr(f, n->Kids, n, true);
    Fail(n, u"Not a procedure or function");
  }

  Expr* IndexExpr(TfsNode* n) {
    // obj.Prop[i] on an indexed property
    if (n->Base->Kind == TfsNK::Member) {
      Expr* base = Expression(n->Base->Base);
      if (base->T->K == TK::Obj) {
        const TfsClass::TMember* m = base->T->Cls->FindMember(n->Base->Upper);
        if (m && m->Kind == TfsClass::TMember::mkIndexProp) {
          std::vector<TfsNode*> idx = n->Kids;
          return Member(base, base->T->Cls, n->Base, {}, false, &idx);
        }
      }
    }
    Expr* e = Expression(n->Base);
    for (size_t k = 0; k < n->Kids.size(); ++k) {
      TfsNode* i = n->Kids[k];
      Type* t = e->T;
      if (t->K == TK::Str) {
        if (k + 1 != n->Kids.size()) Fail(i, u"Too many indexes");
        return NewExpr<StrIndexE>(n, Std().Char, e, Coerce(Expression(i), Std().Int64, i));
      }
      if (t->K == TK::Arr) {
        e = NewExpr<ArrIndexE>(n, t->Elem, e, Coerce(Expression(i), Std().Int64, i));
        continue;
      }
      if (t->K == TK::Obj) {
        const TfsClass::TMember* m = t->Cls->DefaultProperty();
        if (!m) Fail(n, u"Class has no default property");
        std::vector<TfsNode*> idx(n->Kids.begin() + static_cast<std::ptrdiff_t>(k), n->Kids.end());
        TfsNode fake = *n;
        fake.Upper = fsUpper(m->Name);
        fake.Name = m->Name;
        return Member(e, t->Cls, &fake, {}, false, &idx);
      }
      if (t->K == TK::Var) {
        struct VarIndexE : Expr {
          Expr *A, *Idx;
          void Eval(Ctx& c, Value& out) override {
            Value v;
            A->Eval(c, v);
            int64_t i = Idx->EvalInt(c);
            const Variant& x = VarOf(v);
            if (x.VarType() != varArray) RaiseScript(u"EVariantError", u"Variant is not an array", Line, Col);
            const auto& items = x.AsArray();
            if (i < 0 || i >= static_cast<int64_t>(items.size())) RangeError(Line, Col);
            out = MkVar(items[static_cast<size_t>(i)]);
          }
        };
        auto* v = NewExpr<VarIndexE>(n, Std().Var);
        v->A = e;
        v->Idx = Coerce(Expression(i), Std().Int64, i);
        e = v;
        continue;
      }
      Fail(n, u"Array type required");
    }
    return e;
  }

  Expr* SpecialCall(Special sp, TfsNode* n, const std::vector<TfsNode*>& args, const TfsNode* at, bool asStmt) {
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
          return NewExpr<LengthArrE>(at, Std().Int, e, which);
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

  Type* ArrayOf(Type* elem) {
    Type* t = NewType();
    t->K = TK::Arr;
    t->Dyn = true;
    t->Elem = elem;
    t->Name = u"array of " + elem->Name;
    return t;
  }

  // A statement wrapped as an expression of no value (built-ins like Inc are statements).
  struct StmtE : Expr {
    Stmt* Wrapped;
    explicit StmtE(Stmt* s) : Wrapped(s) {}
    void Eval(Ctx& c, Value&) override { Wrapped->Exec(c); }
  };
  Expr* StmtExpr(Stmt* s, const TfsNode* at) { return NewExpr<StmtE>(at, Std().Void, s); }

  // ---- statements ----

  Stmt* Statement(TfsNode* n) {
    switch (n->Kind) {
      case TfsNK::Block: {
        auto* b = NewStmt<BlockS>(n);
        for (TfsNode* k : n->Kids) b->List.push_back(Statement(k));
        return b;
      }
      case TfsNK::Empty: return NewStmt<EmptyS>(n);
      case TfsNK::Assign: return AssignStmt(n);
      case TfsNK::ExprStmt: {
        TfsNode* e = n->Value;
        Expr* x;
        if (e->Kind == TfsNK::Call) x = CallExpr(e, true);
        else if (e->Kind == TfsNK::Name) x = NameExpr(e, {}, e, false, true);
        else if (e->Kind == TfsNK::Member) x = MemberExpr(e, {}, e, false);
        else Fail(e, u"Statement expected");
        if (auto* se = dynamic_cast<StmtE*>(x)) return se->Wrapped;
        if (!dynamic_cast<CallScriptE*>(x) && !dynamic_cast<CallHostE*>(x) && !dynamic_cast<CallBuiltinE*>(x) &&
            !dynamic_cast<FreeE*>(x))
          Fail(e, u"Statement expected, but expression found");
        return NewStmt<ExprS>(n, x);
      }
      case TfsNK::If: {
        Expr* c = Condition(n->Cond);
        return NewStmt<IfS>(n, c, n->Then ? Statement(n->Then) : nullptr, n->Else ? Statement(n->Else) : nullptr);
      }
      case TfsNK::While: {
        Expr* c = Condition(n->Cond);
        ++FLoopDepth;
        Stmt* b = Statement(n->Body);
        --FLoopDepth;
        return NewStmt<WhileS>(n, c, b);
      }
      case TfsNK::Repeat: {
        auto* b = NewStmt<BlockS>(n);
        ++FLoopDepth;
        for (TfsNode* k : n->Kids) b->List.push_back(Statement(k));
        --FLoopDepth;
        return NewStmt<RepeatS>(n, Condition(n->Cond), b);
      }
      case TfsNK::For: return ForStmt(n);
      case TfsNK::Case: return CaseStmt(n);
      case TfsNK::TryFinally: {
        auto* s = NewStmt<TryFinallyS>(n);
        s->Body = Statement(n->Body);
        s->Fin = Statement(n->Finally);
        return s;
      }
      case TfsNK::TryExcept: return TryStmt(n);
      case TfsNK::Raise: {
        auto* s = NewStmt<RaiseS>(n);
        if (n->Value) {
          s->E = Expression(n->Value);
          if (s->E->T->K != TK::Obj) Fail(n->Value, u"Exception object expected");
        }
        return s;
      }
      case TfsNK::With: return WithStmt(n);
      default: Fail(n, u"Statement expected");
    }
  }

  Expr* Condition(TfsNode* n) {
    Expr* c = Expression(n);
    if (c->T->K == TK::Var) return Coerce(c, Std().Bool, n);
    if (c->T->K != TK::Bool) Fail(n, u"Incompatible types: 'Boolean' and '" + c->T->Name + u"'");
    return c;
  }

  Stmt* ForStmt(TfsNode* n) {
    TfsNode* counter = n->Target;
    Expr* v = NameExpr(counter, {}, counter, false);
    if (!v->IsVariable() || !IsOrdinal(v->T)) Fail(counter, u"Ordinal variable required as the loop counter");
    Expr* from = Coerce(Expression(n->From, v->T), v->T, n->From);
    Expr* to = Coerce(Expression(n->To, v->T), v->T, n->To);
    ++FLoopDepth;
    Stmt* body = Statement(n->Body);
    --FLoopDepth;
    IntKind k = v->T->K == TK::Char ? IntKind::U16 : v->T->K == TK::Int ? v->T->IK : IntKind::I64;
    if (auto* l = dynamic_cast<LocalE*>(v)) {
      auto* s = NewStmt<ForLocalS>(n);
      s->S = l->S;
      s->From = from;
      s->To = to;
      s->Body = body;
      s->Down = n->Op == TfsTok::kDownto;
      s->K = k;
      return s;
    }
    auto* s = NewStmt<ForS>(n);
    s->Var = v;
    s->From = from;
    s->To = to;
    s->Body = body;
    s->Down = n->Op == TfsTok::kDownto;
    s->K = k;
    return s;
  }

  Stmt* CaseStmt(TfsNode* n) {
    Expr* sel = Expression(n->Selector);
    if (sel->T->K == TK::Var) sel = Coerce(sel, Std().Str, n->Selector);
    if (sel->T->K == TK::Str) {
      auto* s = NewStmt<CaseStrS>(n);
      s->Sel = sel;
      for (TfsNode* item : n->Kids) {
        Stmt* body = Statement(item->Body);
        for (TfsNode* l : item->Kids) {
          if (l->Kind == TfsNK::Range)
            s->Items.push_back({StrOf(ConstValue(l->Low, Std().Str)), StrOf(ConstValue(l->High, Std().Str)), true, body});
          else
            s->Items.push_back({StrOf(ConstValue(l, Std().Str)), String(), false, body});
        }
      }
      if (n->Else) s->Else = Statement(n->Else);
      return s;
    }
    if (!IsOrdinal(sel->T)) Fail(n->Selector, u"Ordinal type required");
    auto* s = NewStmt<CaseIntS>(n);
    s->Sel = sel;
    for (TfsNode* item : n->Kids) {
      Stmt* body = Statement(item->Body);
      for (TfsNode* l : item->Kids) {
        if (l->Kind == TfsNK::Range) s->Items.push_back({ConstValue(l->Low, sel->T).Int, ConstValue(l->High, sel->T).Int, body});
        else {
          int64_t v = ConstValue(l, sel->T).Int;
          s->Items.push_back({v, v, body});
        }
      }
    }
    if (n->Else) s->Else = Statement(n->Else);
    return s;
  }

  Stmt* TryStmt(TfsNode* n) {
    auto* s = NewStmt<TryExceptS>(n);
    s->Body = Statement(n->Body);
    for (TfsNode* h : n->Kids) {
      TfsClass* k = ClassNamed(h->TypeRef);
      if (!k->InheritsFrom(BuiltinClass(u"Exception")) && k != BuiltinClass(u"TObject"))
        Fail(h->TypeRef, u"Exception class expected");
      TryExceptS::THandler hd{k, nullptr, nullptr};
      Scope sc;
      sc.Up = FScope;
      sc.Level = FScope->Level;
      sc.R = FScope->R;
      Scope* saved = FScope;
      FScope = &sc;
      if (!h->Name.empty()) {
        Sym v = NewVar(ClassType(k));
        sc.Names.emplace(h->Upper, v);
        hd.Var = VarExpr(v, h);
      }
      hd.Body = Statement(h->Body);
      FScope = saved;
      s->Handlers.push_back(hd);
    }
    if (n->Else) s->Else = Statement(n->Else);
    return s;
  }

  Stmt* WithStmt(TfsNode* n) {
    auto* s = NewStmt<WithS>(n);
    size_t pushed = 0;
    for (TfsNode* o : n->Kids) {
      Expr* e = Expression(o);
      if (e->T->K != TK::Obj) Fail(o, u"Object expected in 'with'");
      Sym slot = NewVar(e->T);
      s->Bind.push_back({VarExpr(slot, o), e});
      FWith.push_back({slot, e->T->Cls});
      ++pushed;
    }
    s->Body = Statement(n->Body);
    FWith.resize(FWith.size() - pushed);
    return s;
  }

  // ---- assignment ----

  Stmt* AssignStmt(TfsNode* n) {
    TfsNode* t = n->Target;
    if (t->Kind == TfsNK::Name) {
      for (size_t w = FWith.size(); w-- > 0;) {
        if (FWith[w].Cls->FindMember(t->Upper))
          return NewStmt<PropSetS>(n, PropSetter(VarExpr(FWith[w].Slot, t), FWith[w].Cls, t, {}, n->Value));
      }
      Expr* dst = nullptr;
      // The function's own name stands for its result.
      if (Sym* s = Find(t->Upper)) {
        if (s->K == Sym::sRoutine && FRoutine && s->R == FRoutine && FRoutine->Result) dst = VarExpr(*Find(u"RESULT"), t);
        else if (s->K == Sym::sRoutine) {
          for (Scope* sc = FScope; sc; sc = sc->Up)
            if (sc->R == s->R && s->R->Result) {
              Sym res;
              res.K = Sym::sVar;
              res.T = s->R->Result;
              res.Level = s->R->Level;
              res.Slot = 0;
              dst = VarExpr(res, t);
              break;
            }
        }
      }
      if (!dst) dst = NameExpr(t, {}, t, false);
      if (!dst->IsVariable()) Fail(t, u"Left side cannot be assigned to");
      return MakeAssign(dst, Coerce(Expression(n->Value, dst->T), dst->T, n->Value), n, n->Value);
    }
    if (t->Kind == TfsNK::Member) {
      Expr* base = Expression(t->Base);
      if (base->T->K != TK::Obj) Fail(t, u"Left side cannot be assigned to");
      return NewStmt<PropSetS>(n, PropSetter(base, base->T->Cls, t, {}, n->Value));
    }
    if (t->Kind == TfsNK::Index) {
      if (t->Base->Kind == TfsNK::Member) {
        Expr* base = Expression(t->Base->Base);
        if (base->T->K == TK::Obj) {
          const TfsClass::TMember* m = base->T->Cls->FindMember(t->Base->Upper);
          if (m && m->Kind == TfsClass::TMember::mkIndexProp)
            return NewStmt<PropSetS>(n, PropSetter(base, base->T->Cls, t->Base, t->Kids, n->Value));
        }
      }
      // all but the last index, then the last one decides
      Expr* base = Expression(t->Base);
      for (size_t k = 0; k + 1 < t->Kids.size(); ++k) {
        TfsNode* i = t->Kids[k];
        if (base->T->K != TK::Arr) Fail(i, u"Array type required");
        base = NewExpr<ArrIndexE>(t, base->T->Elem, base, Coerce(Expression(i), Std().Int64, i));
      }
      TfsNode* last = t->Kids.back();
      if (base->T->K == TK::Str) {
        if (!base->IsVariable()) Fail(t, u"Left side cannot be assigned to");
        return NewStmt<StrCharAssignS>(n, base, Coerce(Expression(last), Std().Int64, last),
                                 Coerce(Expression(n->Value, Std().Char), Std().Char, n->Value));
      }
      if (base->T->K == TK::Arr) {
        if (!base->IsVariable() && !dynamic_cast<ArrIndexE*>(base)) Fail(t, u"Left side cannot be assigned to");
        Expr* dst = NewExpr<ArrIndexE>(t, base->T->Elem, base, Coerce(Expression(last), Std().Int64, last));
        return MakeAssign(dst, Coerce(Expression(n->Value, dst->T), dst->T, n->Value), n, n->Value);
      }
      if (base->T->K == TK::Obj) {
        if (!base->T->Cls->DefaultProperty()) Fail(t, u"Class has no default property");
        std::vector<TfsNode*> idx = {last};
        return NewStmt<PropSetS>(n, PropSetter(base, base->T->Cls, nullptr, idx, n->Value));
      }
      Fail(t, u"Array type required");
    }
    Fail(t, u"Left side cannot be assigned to");
  }

  bool SameVariable(TfsNode* a, Expr* dst, TfsNode* lhs) {
    if (!lhs || lhs->Kind != TfsNK::Name || a->Kind != TfsNK::Name || a->Upper != lhs->Upper || !dst->IsVariable())
      return false;
    Sym* s = Find(a->Upper);
    return s && s->K == Sym::sVar;
  }

  Stmt* MakeAssign(Expr* dst, Expr* src, const TfsNode* at, TfsNode* srcNode) {
    Type* t = dst->T;
    switch (t->K) {
      case TK::Int:
      case TK::Bool:
      case TK::Char: {
        IntKind k = t->K == TK::Int ? t->IK : t->K == TK::Char ? IntKind::U16 : IntKind::I64;
        if (auto* l = dynamic_cast<LocalE*>(dst)) return NewStmt<AssignLocalIntS>(at, l->S, src, k);
        return NewStmt<AssignIntS>(at, dst, src, k);
      }
      case TK::Float: return NewStmt<AssignFloatS>(at, dst, src);
      case TK::Str: {
        // s := s + x extends s in place
        TfsNode* lhs = at && at->Kind == TfsNK::Assign ? at->Target : nullptr;
        if (srcNode && srcNode->Kind == TfsNK::Binary && srcNode->Op == TfsTok::Plus && SameVariable(srcNode->Left, dst, lhs)) {
          if (auto* cat = dynamic_cast<ConcatE*>(src)) {
            Expr* add = cat->B;
            if (auto* cs = dynamic_cast<CharToStrE*>(add)) return NewStmt<AppendCharS>(at, dst, cs->E);
            return NewStmt<AppendS>(at, dst, add);
          }
        }
        return NewStmt<AssignValS>(at, dst, src, false);
      }
      default: return NewStmt<AssignValS>(at, dst, src, t->K == TK::Arr && !t->Dyn);
    }
  }
};

}  // namespace
}  // namespace fs

std::unique_ptr<TfsProgram> fsCompile(StringView source, TfsScript& script) {
  auto prog = std::make_unique<TfsProgram>();
  fs::TCompiler c(script, *prog);
  c.Run(source);
  return prog;
}
