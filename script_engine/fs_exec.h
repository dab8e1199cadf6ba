// Execution: the context a running program carries, the interfaces of executable
// expression and statement nodes, and the run-time helpers the nodes share.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "script_engine/fs_lexer.h"
#include "script_engine/fs_type.h"

namespace fs {

struct Frame {
  Value* Slots;
  Frame* Outer;
};

struct Ctx {
  Value* Globals = nullptr;
  Frame* CurFrame = nullptr;  // the running routine's frame
  int Depth = 0;
  int MaxDepth = 1000;
  int64_t MaxStr = 0;
  int64_t MaxArr = 0;
  int Budget = 0;
  const char* StackBase = nullptr;  // native stack at the start of Execute
  size_t StackLimit = 0;            // bytes of native stack calls may use
  TfsScript* Script = nullptr;
  std::chrono::steady_clock::time_point Deadline{};
  bool HasDeadline = false;
  std::vector<Value> Handling;  // exceptions whose handlers are running (for bare raise)
  void Check();                 // the periodic stop check
  inline void Tick() {
    if (--Budget <= 0) Check();
  }
};

// A script exception in flight.
struct ScriptRaise {
  Value Obj;  // ObjBox with Exc
  int Line = 0, Col = 0;
};

enum Flow : int { flNormal = 0, flBreak, flContinue, flExit };

struct Expr {
  Type* T = nullptr;
  int Line = 0, Col = 0;
  bool Const = false;  // a literal or folded constant
  virtual ~Expr() = default;
  virtual void Eval(Ctx& c, Value& out) = 0;
  virtual int64_t EvalInt(Ctx& c) {
    Value v;
    Eval(c, v);
    return v.Int;
  }
  virtual double EvalFloat(Ctx& c) {
    Value v;
    Eval(c, v);
    return v.Float;
  }
  // Storage of a plain variable (for assignment and var parameters), else nullptr.
  virtual Value* Addr(Ctx&) { return nullptr; }
  virtual bool IsVariable() const { return false; }
};

// Expressions of an ordinal or a float type compute in EvalInt or EvalFloat.
struct IntExpr : Expr {
  void Eval(Ctx& c, Value& out) final { out.SetInt(EvalInt(c)); }
  double EvalFloat(Ctx& c) final { return static_cast<double>(EvalInt(c)); }
};
struct FloatExpr : Expr {
  void Eval(Ctx& c, Value& out) final { out.SetFloat(EvalFloat(c)); }
};

struct Stmt {
  int Line = 0, Col = 0;
  virtual ~Stmt() = default;
  virtual Flow Exec(Ctx& c) = 0;
};

// A program runs on a stack of its own (RunOnOwnStack) with this much room above the
// limit of its calls, for the host handlers and library routines a call may still run.
constexpr size_t kStackHeadroom = 8 * 1024 * 1024;
// Without a stack of its own, calls may use this much of the host's.
constexpr size_t kHostStackAllowance = 256 * 1024;

// Owner of a program's executable nodes.
struct TNodeArena {
  std::vector<std::unique_ptr<Expr>> Exprs;
  std::vector<std::unique_ptr<Stmt>> Stmts;

  template <class T, class... A>
  T* NewExpr(Type* type, int line, int col, A&&... args) {
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T* r = p.get();
    r->Line = line;
    r->Col = col;
    r->T = type;
    Exprs.push_back(std::move(p));
    return r;
  }
  template <class T, class... A>
  T* NewStmt(int line, int col, A&&... args) {
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T* r = p.get();
    r->Line = line;
    r->Col = col;
    Stmts.push_back(std::move(p));
    return r;
  }
};

// ---- run-time helpers ----

// Errors raised by the engine itself at run time, as catchable script exceptions.
[[noreturn]] void RaiseScript(const char16_t* className, const String& message, int line, int col);
[[noreturn]] void RangeError(int line, int col);
[[noreturn]] void NilObjectError(int line, int col);
// Converts the exception being handled (host, runtime, memory) to a ScriptRaise at a
// call site; ScriptRaise and EfsTerminated pass unchanged.
[[noreturn]] void RethrowAsScript(int line, int col);
Value MakeException(const String& className, const String& message, std::exception_ptr original);

// Checks a new string length against the limit.
void CheckStrLen(Ctx& c, size_t len, int line, int col);
void MakeUniqueStr(Value& v);  // a string slot this code may change in place
void MakeUniqueArr(Value& v);  // an array slot that may be changed in place (value copy)
Value CloneArray(const Value& v);
// Slots of a type: the tag, and for a static array its elements.
Value NewStaticArray(const Type* t);
void InitSlot(Value& v, const Type* t);

// Variant <-> typed value.
Variant ToVariant(const Value& v, const Type* t);
void FromVariant(const Variant& v, const Type* t, Value& out);
// Text of any value for messages and Variant conversion.
String ValueToText(const Value& v, const Type* t);
// Variant arithmetic and comparison (operands already variants).
Variant VarBinary(TfsTok op, const Variant& a, const Variant& b);
bool VarCompare(TfsTok op, const Variant& a, const Variant& b);

}  // namespace fs
