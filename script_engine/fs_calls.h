// Call nodes: script routines, built-in functions, host handlers (functions, methods,
// properties, constructors) and the few object operations every class has.
#pragma once

#include "script_engine/fs_nodes.h"

namespace fs {

struct ParamInfo {
  String Name;
  TfsParamMode Mode = TfsParamMode::Value;
  Type* T = nullptr;
  TfsNode* Default = nullptr;
};

struct Routine {
  String Name;
  int Line = 0, Col = 0;
  int Level = 1;
  std::vector<ParamInfo> Params;
  Type* Result = nullptr;  // nullptr: procedure
  std::vector<Type*> SlotTypes;  // 0 = Result, then parameters, then locals
  std::vector<VT> Tags;
  bool NeedInit = false;  // a slot holds a static array
  bool Trivial = false;   // no slot holds a counted value
  Stmt* Body = nullptr;
};

Value NewStaticArray(const Type* t);
void InitSlot(Value& v, const Type* t);

struct CallScriptE : Expr {
  Routine* R = nullptr;
  std::vector<Expr*> Args;
  std::vector<uint8_t> Mode;  // 0 value, 1 reference to a variable, 2 copy in and out, 3 array copy
  int Hops = -1;              // -1: a routine of the program level
  bool CopyBack = false;

  void Eval(Ctx& c, Value& out) override {
    const size_t n = R->Tags.size();
    alignas(Value) unsigned char buf[8 * sizeof(Value)];
    std::unique_ptr<Value[]> big;
    Value* s;
    if (n <= 8) {
      s = reinterpret_cast<Value*>(buf);
      for (size_t k = 0; k < n; ++k) {
        new (&s[k]) Value();
        s[k].Tag = R->Tags[k];
      }
    } else {
      big.reset(new Value[n]);
      s = big.get();
      for (size_t k = 0; k < n; ++k) s[k].Tag = R->Tags[k];
    }
    struct TSlots {
      Value* S;
      size_t N;
      bool Destroy;
      ~TSlots() {
        if (Destroy)
          for (size_t k = 0; k < N; ++k) S[k].~Value();
      }
    } slots{s, n, n <= 8 && !R->Trivial};
    if (R->NeedInit)
      for (size_t k = 0; k < n; ++k) InitSlot(s[k], R->SlotTypes[k]);
    std::unique_ptr<Value[]> temps;
    if (CopyBack) temps.reset(new Value[Args.size()]);
    for (size_t k = 0; k < Args.size(); ++k) {
      Value& slot = s[k + 1];
      switch (Mode[k]) {
        case 0:
          if (IntArg[k]) slot.Int = Args[k]->EvalInt(c);
          else Args[k]->Eval(c, slot);
          break;
        case 1:
          slot.Tag = VT::Ref;
          slot.Ref = Args[k]->Addr(c);
          break;
        case 2:
          Args[k]->Eval(c, temps[k]);
          slot.Tag = VT::Ref;
          slot.Ref = &temps[k];
          break;
        default: {
          Value v;
          Args[k]->Eval(c, v);
          slot = CloneArray(v);
        }
      }
    }
    Frame f{s, nullptr};
    if (Hops >= 0) {
      Frame* o = c.CurFrame;
      for (int h = 0; h < Hops; ++h) o = o->Outer;
      f.Outer = o;
    }
    if (++c.Depth > c.MaxDepth) {
      --c.Depth;
      RaiseScript(u"EStackOverflow", Format(u"Stack overflow: more than %d nested calls", {c.MaxDepth}), Line, Col);
    }
    // Deeply nested expressions make each call costlier: watch the native stack too.
    char probe;
    if (c.StackBase && static_cast<size_t>(c.StackBase - &probe) > c.StackLimit) {
      --c.Depth;
      RaiseScript(u"EStackOverflow", u"Stack overflow: the calls are nested too deeply", Line, Col);
    }
    struct TGuard {
      Ctx& C;
      Frame* Saved;
      ~TGuard() {
        C.CurFrame = Saved;
        --C.Depth;
      }
    } guard{c, c.CurFrame};
    c.CurFrame = &f;
    c.Tick();
    R->Body->Exec(c);
    c.CurFrame = guard.Saved;
    if (CopyBack)
      for (size_t k = 0; k < Args.size(); ++k)
        if (Mode[k] == 2)
          if (Value* p = Args[k]->Addr(c)) *p = std::move(temps[k]);
    out = std::move(s[0]);
  }
  int64_t EvalInt(Ctx& c) override {
    Value v;
    Eval(c, v);
    return v.Int;
  }
  std::vector<uint8_t> IntArg;  // value parameters of an ordinal type: no Value traffic
};

struct CallBuiltinE : Expr {
  BuiltinFn Fn = nullptr;
  std::vector<Expr*> Args;
  std::vector<uint8_t> ByRef;
  std::vector<Type*> Formal;
  bool AnyRef = false;
  void Eval(Ctx& c, Value& out) override {
    Value a[10];
    const size_t n = Args.size();
    for (size_t k = 0; k < n; ++k) Args[k]->Eval(c, a[k]);
    try {
      Fn(c, a, out);
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
    if (AnyRef)
      for (size_t k = 0; k < n; ++k)
        if (ByRef[k]) {
          if (a[k].Tag == VT::Int && Formal[k]->K == TK::Int) a[k].Int = Truncate(Args[k]->T->IK, a[k].Int);
          if (Value* p = Args[k]->Addr(c)) *p = std::move(a[k]);
        }
  }
};

struct HostArg {
  Expr* E;
  Type* Formal;
  bool ByRef;
};

// Every call into a host handler: global functions, methods, properties, constructors.
struct CallHostE : Expr {
  std::shared_ptr<void> Keep;  // keeps the registration (and its handler) alive
  const TfsCallHandler* H = nullptr;
  String Name;
  Expr* Inst = nullptr;        // methods and properties
  TfsClass* CtorClass = nullptr;  // constructors: the class named in the script
  std::vector<HostArg> Args;
  void Eval(Ctx& c, Value& out) override;
};
struct PropSetS : Stmt {
  CallHostE* Call;  // the setter call; its last argument is the value
  explicit PropSetS(CallHostE* call) : Call(call) {}
  Flow Exec(Ctx& c) override {
    Value v;
    Call->Eval(c, v);
    return flNormal;
  }
};

struct FreeE : Expr {
  Expr* Obj;
  explicit FreeE(Expr* o) : Obj(o) {}
  void Eval(Ctx& c, Value&) override {
    Value v;
    Obj->Eval(c, v);
    if (ObjBox* b = ObjOf(v)) {
      try {
        b->Destroy();
      } catch (...) {
        RethrowAsScript(Line, Col);
      }
      b->Freed = true;
    }
  }
};
struct ClassNameE : Expr {
  Expr* Obj;
  explicit ClassNameE(Expr* o) : Obj(o) {}
  void Eval(Ctx& c, Value& out) override {
    Value v;
    Obj->Eval(c, v);
    ObjBox* b = ObjOf(v);
    if (!b) NilObjectError(Line, Col);
    out = MkStr(b->Exc ? b->Exc->ClassName : b->Cls ? b->Cls->Name() : String(u"TObject"));
  }
};
struct IsE : IntExpr {
  Expr* Obj;
  TfsClass* Cls;
  IsE(Expr* o, TfsClass* k) : Obj(o), Cls(k) {}
  int64_t EvalInt(Ctx& c) override {
    Value v;
    Obj->Eval(c, v);
    ObjBox* b = ObjOf(v);
    return b && b->Cls && b->Cls->InheritsFrom(Cls);
  }
};
struct AsE : Expr {
  Expr* Obj;
  TfsClass* Cls;
  AsE(Expr* o, TfsClass* k) : Obj(o), Cls(k) {}
  void Eval(Ctx& c, Value& out) override {
    Obj->Eval(c, out);
    ObjBox* b = ObjOf(out);
    if (b && !(b->Cls && b->Cls->InheritsFrom(Cls))) RaiseScript(u"EInvalidCast", u"Invalid class typecast", Line, Col);
  }
};
// Exception.Create(Msg) / CreateFmt(Fmt, Args) for the exception classes.
struct ExcCreateE : Expr {
  TfsClass* Cls;
  Expr* Msg;
  Expr* Args = nullptr;  // CreateFmt
  ExcCreateE(TfsClass* k, Expr* m) : Cls(k), Msg(m) {}
  void Eval(Ctx& c, Value& out) override;
};

}  // namespace fs

struct TfsProgram {
  std::vector<std::unique_ptr<fs::Expr>> Exprs;
  std::vector<std::unique_ptr<fs::Stmt>> Stmts;
  std::vector<std::unique_ptr<fs::Type>> Types;
  std::vector<std::unique_ptr<fs::Routine>> Routines;
  std::vector<std::shared_ptr<TfsAst>> Asts;
  TfsAst Ast;
  fs::Stmt* Main = nullptr;
  std::vector<fs::Type*> GlobalTypes;
  struct THostVar {
    int Slot;
    TfsScript* Owner;
    String Name;
    fs::Type* T;
  };
  std::vector<THostVar> HostVars;
  std::unique_ptr<fs::Value[]> Globals;
};

// Compiles the program text with the registrations visible from script; raises
// TfsCompileError.
std::unique_ptr<TfsProgram> fsCompile(StringView source, TfsScript& script);
