// Engine internals shared by the compiler, the executable nodes and the standard
// library: run-time values, static types, the execution context and node interfaces.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

#include "script_engine/fs_ast.h"
#include "script_engine/fs_script.h"

namespace fs {

// ---- run-time values ----

struct Rc {
  int32_t Refs = 1;
  virtual ~Rc() = default;
};

enum class VT : uint8_t { Empty, Int, Float, Str, Var, Obj, Arr, Ref };

inline bool IsCounted(VT t) { return t >= VT::Str && t <= VT::Arr; }

// A slot: ordinals (Integer, Boolean, Char, enumerations, small sets) in Int, floats in
// Float, strings, variants, objects and arrays as counted references (null meaning '',
// Empty, nil, empty array), and for a var parameter a Ref to the caller's slot.
struct Value {
  VT Tag = VT::Empty;
  union {
    int64_t Int;
    double Float;
    Rc* Counted;
    Value* Ref;
  };
  Value() : Int(0) {}
  Value(const Value& o) : Tag(o.Tag), Int(o.Int) {
    if (IsCounted(Tag) && Counted) ++Counted->Refs;
  }
  Value(Value&& o) noexcept : Tag(o.Tag), Int(o.Int) {
    o.Tag = VT::Empty;
    o.Int = 0;
  }
  Value& operator=(const Value& o) {
    if (IsCounted(o.Tag) && o.Counted) ++o.Counted->Refs;
    Release();
    Tag = o.Tag;
    Int = o.Int;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Release();
      Tag = o.Tag;
      Int = o.Int;
      o.Tag = VT::Empty;
      o.Int = 0;
    }
    return *this;
  }
  ~Value() { Release(); }
  void Release() {
    if (IsCounted(Tag) && Counted && --Counted->Refs == 0) delete Counted;
  }
  void SetInt(int64_t v) {
    if (IsCounted(Tag)) Release();
    Tag = VT::Int;
    Int = v;
  }
  void SetFloat(double v) {
    if (IsCounted(Tag)) Release();
    Tag = VT::Float;
    Float = v;
  }
  // Takes over one reference of p.
  void SetRef(VT t, Rc* p) {
    Release();
    Tag = t;
    Counted = p;
  }
};

struct StrObj : Rc {
  String S;
  explicit StrObj(String s) : S(std::move(s)) {}
};
struct VarObj : Rc {
  Variant V;
  explicit VarObj(Variant v) : V(std::move(v)) {}
};
struct ArrObj : Rc {
  std::vector<Value> Items;
  int64_t Low = 0;
};

// The data of an exception object.
struct ExcData {
  String ClassName;
  String Message;
  std::exception_ptr Original;  // the host's exception, raised again when not handled
};

// An object reference. Objects made by the script (constructors) are owned: Free or the
// last reference releases them; host objects are only borrowed.
struct ObjBox : Rc {
  TfsClass* Cls = nullptr;
  void* Inst = nullptr;
  bool Owned = false;
  bool Freed = false;
  std::unique_ptr<ExcData> Exc;  // exceptions keep their data here (Inst points at it)
  void Destroy();
  ~ObjBox() override {
    try {
      Destroy();
    } catch (...) {  // a failing destructor must not end the process while unwinding
    }
  }
};

extern const String EmptyString;
inline const String& StrOf(const Value& v) { return v.Counted ? static_cast<StrObj*>(v.Counted)->S : EmptyString; }
inline Value MkStr(String s) {
  Value v;
  v.Tag = VT::Str;
  v.Counted = s.empty() ? nullptr : new StrObj(std::move(s));
  return v;
}
inline Value MkInt(int64_t i) {
  Value v;
  v.Tag = VT::Int;
  v.Int = i;
  return v;
}
inline Value MkFloat(double d) {
  Value v;
  v.Tag = VT::Float;
  v.Float = d;
  return v;
}
inline Value MkVar(Variant x) {
  Value v;
  v.Tag = VT::Var;
  v.Counted = new VarObj(std::move(x));
  return v;
}
inline const Variant& VarOf(const Value& v) {
  static const Variant empty;
  return v.Counted ? static_cast<VarObj*>(v.Counted)->V : empty;
}
inline ObjBox* ObjOf(const Value& v) { return static_cast<ObjBox*>(v.Counted); }
inline ArrObj* ArrOf(const Value& v) { return static_cast<ArrObj*>(v.Counted); }

// ---- static types ----

enum class TK : uint8_t { Void, Int, Bool, Char, Str, Float, Var, Obj, Arr, Set, Nil, ClassRef };
enum class IntKind : uint8_t { I64, I32, U32, U16, U8, I16, I8 };

struct Type {
  TK K = TK::Void;
  String Name;
  IntKind IK = IntKind::I64;
  bool Date = false;           // TDateTime: converts to date variants
  Type* Elem = nullptr;        // arrays and sets
  int64_t Low = 0, High = -1;  // static array bounds
  bool Dyn = false;            // dynamic array / open array parameter
  bool Open = false;           // "array of T" parameter (accepts constructors)
  bool OfConst = false;        // "array of const" / bare "array"
  TfsClass* Cls = nullptr;     // Obj, ClassRef
};

inline int64_t Truncate(IntKind k, int64_t v) {
  switch (k) {
    case IntKind::I64: return v;
    case IntKind::I32: return static_cast<int32_t>(v);
    case IntKind::U32: return static_cast<uint32_t>(v);
    case IntKind::U16: return static_cast<uint16_t>(v);
    case IntKind::U8: return static_cast<uint8_t>(v);
    case IntKind::I16: return static_cast<int16_t>(v);
    case IntKind::I8: return static_cast<int8_t>(v);
  }
  return v;
}

VT SlotTag(const Type* t);

// ---- execution ----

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

struct Stmt {
  int Line = 0, Col = 0;
  virtual ~Stmt() = default;
  virtual Flow Exec(Ctx& c) = 0;
};

// Errors raised by the engine itself at run time, as catchable script exceptions.
[[noreturn]] void RaiseScript(const char16_t* className, const String& message, int line, int col);
// Converts the exception being handled (host, runtime, memory) to a ScriptRaise at a
// call site; ScriptRaise and EfsTerminated pass unchanged.
[[noreturn]] void RethrowAsScript(int line, int col);
Value MakeException(const String& className, const String& message, std::exception_ptr original);

// Checks a new string length against the limit.
void CheckStrLen(Ctx& c, size_t len, int line, int col);

// Variant <-> typed value.
Variant ToVariant(const Value& v, const Type* t);
void FromVariant(const Variant& v, const Type* t, Value& out);
// Text of any value for messages and Variant conversion.
String ValueToText(const Value& v, const Type* t);

// ---- standard library ----

using BuiltinFn = void (*)(Ctx& c, Value* args, Value& result);
struct BuiltinDef {
  const char16_t* Decl;
  BuiltinFn Fn;
};
const std::vector<BuiltinDef>& StdBuiltins();
// The built-in classes (TObject, TStrings, TStringList, Exception and the runtime's
// exception classes) live in this library, searched after every other.
TfsScript& BuiltinUnit();
TfsScript* BuiltinUnitIfReady();  // nullptr until the built-ins exist
TfsClass* BuiltinClass(const char16_t* name);

}  // namespace fs

// Registry of one TfsScript: its own registrations.
struct TfsScript::TRegistry {
  struct THostFunc {
    String Name;
    std::shared_ptr<TfsAst> Ast;
    TfsNode* Header = nullptr;
    TfsCallHandler Handler;
  };
  struct THostObject {
    void* Obj;
    TfsClass* Cls;
  };
  struct THostVar {
    String TypeName;
    Variant Value;
    bool IsConst = false;
  };
  std::unordered_map<String, std::shared_ptr<THostFunc>> Funcs;  // upper-case names
  std::unordered_map<String, THostObject> Objects;
  std::unordered_map<String, THostVar> Vars;
  std::unordered_map<String, std::vector<String>> Enums;  // type name -> member names
  std::unordered_map<String, std::unique_ptr<TfsClass>> Classes;
};

struct TfsClass::TMember {
  enum TKind { mkMethod, mkCtor, mkProp, mkIndexProp };
  TKind Kind = mkMethod;
  String Name;
  TfsClass* Owner = nullptr;
  std::shared_ptr<TfsAst> Ast;     // method / constructor header
  TfsNode* Header = nullptr;
  String TypeName;                 // property type
  std::vector<String> IndexTypes;  // indexed property
  TfsCallHandler Handler;          // method, constructor, property getter
  TfsCallHandler Setter;
};
