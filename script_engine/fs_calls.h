// Call nodes: script routines, built-in functions, host handlers (functions, methods,
// properties, constructors) and the few object operations every class has; and the
// compiled program. Their bodies live in fs_run_call.cpp.
#pragma once

#include "script_engine/fs_library.h"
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

struct CallScriptE final : Expr {
  Routine* R = nullptr;
  std::vector<Expr*> Args;
  std::vector<uint8_t> Mode;  // 0 value, 1 reference to a variable, 2 copy in and out, 3 array copy
  int Hops = -1;              // -1: a routine of the program level
  bool CopyBack = false;

  void Eval(Ctx& c, Value& out) override;
  int64_t EvalInt(Ctx& c) override;
  std::vector<uint8_t> IntArg;  // value parameters of an ordinal type: no Value traffic

 private:
  void Invoke(Ctx& c, Value& out);
};

struct CallBuiltinE : Expr {
  BuiltinFn Fn = nullptr;
  std::vector<Expr*> Args;
  std::vector<uint8_t> ByRef;
  std::vector<Type*> Formal;
  bool AnyRef = false;
  void Eval(Ctx& c, Value& out) override;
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
  Flow Exec(Ctx& c) override;
};

struct FreeE : Expr {
  Expr* Obj;
  explicit FreeE(Expr* o) : Obj(o) {}
  void Eval(Ctx& c, Value&) override;
};
struct ClassNameE : Expr {
  Expr* Obj;
  explicit ClassNameE(Expr* o) : Obj(o) {}
  void Eval(Ctx& c, Value& out) override;
};
struct IsE : IntExpr {
  Expr* Obj;
  TfsClass* Cls;
  IsE(Expr* o, TfsClass* k) : Obj(o), Cls(k) {}
  int64_t EvalInt(Ctx& c) override;
};
struct AsE : Expr {
  Expr* Obj;
  TfsClass* Cls;
  AsE(Expr* o, TfsClass* k) : Obj(o), Cls(k) {}
  void Eval(Ctx& c, Value& out) override;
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
  fs::TNodeArena Nodes;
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
