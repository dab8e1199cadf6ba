// Run-time values of the engine: a 16-byte slot holding an ordinal, a float, a counted
// reference (string, variant, object, array) or a reference to another slot.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "script_engine/fs_script.h"

namespace fs {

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
  bool Fixed = false;  // a static array: a value, copied before a shared one changes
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

}  // namespace fs
