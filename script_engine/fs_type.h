// Static types of the compiled program: what the compiler checks and the nodes convert by.
#pragma once

#include "script_engine/fs_value.h"

namespace fs {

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

}  // namespace fs
