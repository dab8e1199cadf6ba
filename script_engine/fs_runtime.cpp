// Run-time support of the engine: slots, value conversions, variant operators, exceptions
// in and out of scripts, limits and the stop check.
#include <cmath>

#include "script_engine/fs_library.h"

namespace fs {

const String EmptyString;

VT SlotTag(const Type* t) {
  switch (t->K) {
    case TK::Int:
    case TK::Bool:
    case TK::Char:
    // Reached by all four kinds above. A set with Char elements is kept as an array, while other
    // sets share the integer slot as the bit mask that SetMaskE builds.
    case TK::Set: return t->Elem && t->Elem->K == TK::Char ? VT::Arr : VT::Int;
    case TK::Float: return VT::Float;
    case TK::Str: return VT::Str;
    case TK::Var: return VT::Var;
    case TK::Obj:
    case TK::Nil:
    case TK::ClassRef: return VT::Obj;
    case TK::Arr: return VT::Arr;
    default: return VT::Empty;
  }
}

// ---- slots ----

Value NewStaticArray(const Type* t) {
  auto* a = new ArrObj();
  a->Low = t->Low;
  a->Fixed = true;
  // Both bounds belong to the array, so 5..8 gives 4 items. Each item then goes through InitSlot,
  // which calls back here for fixed arrays inside arrays, so all levels exist from the start.
  a->Items.resize(static_cast<size_t>(t->High - t->Low + 1));
  for (Value& v : a->Items) InitSlot(v, t->Elem);
  Value r;
  r.SetRef(VT::Arr, a);
  return r;
}

// A slot must have its tag before use even when it holds no value. Only fixed arrays get an object
// at once; a dynamic array starts without one, which the rest of the engine treats as empty.
void InitSlot(Value& v, const Type* t) {
  v.Tag = SlotTag(t);
  if (t->K == TK::Arr && !t->Dyn) v = NewStaticArray(t);
}

void ObjBox::Destroy() {
  // Objects that the box does not own are left alone. Freed is set before the destructor runs, so
  // a second call, even from within that destructor, does nothing.
  if (Owned && !Freed) {
    Freed = true;
    if (Cls) {
      // Walks from the class towards its ancestors and runs the first destructor found, and just
      // that one.
      for (TfsClass* k = Cls; k; k = k->Parent())
        if (k->Destructor()) {
          k->Destructor()(Inst);
          break;
        }
    }
  }
}

void Ctx::Check() {
  // Refills the budget, then tests the stop flag and the deadline. The deadline uses the steady
  // clock, so a change of the system time does not shorten or lengthen a run. TryExceptS lets the
  // exception thrown here pass.
  Budget = 4096;
  if (Script && Script->Terminated()) throw EfsTerminated(u"Script terminated");
  if (HasDeadline && std::chrono::steady_clock::now() >= Deadline)
    throw EfsTerminated(u"Script terminated: time limit exceeded");
}

[[noreturn]] void RangeError(int line, int col) { RaiseScript(u"ERangeError", u"Range check error", line, col); }
[[noreturn]] void NilObjectError(int line, int col) {
  RaiseScript(u"EAccessViolation", u"Access violation: the object is nil", line, col);
}

void CheckStrLen(Ctx& c, size_t len, int line, int col) {
  // Meant to be called with the final length before the string grows. A length equal to MaxStr is
  // still accepted.
  if (static_cast<int64_t>(len) > c.MaxStr)
    RaiseScript(u"EOutOfMemory",
                Format(u"Out of memory: a string of %d characters exceeds the limit of %d",
                       {static_cast<int64_t>(len), c.MaxStr}),
                line, col);
}

void MakeUniqueStr(Value& v) {
  // Afterwards the value owns a string object that no other value shares, so callers may write to
  // it directly. A value without an object gets an empty string, and a sole owner keeps its object
  // without a copy.
  if (!v.Counted) {
    v.Counted = new StrObj(String());
    v.Tag = VT::Str;
  } else if (v.Counted->Refs > 1) {
    auto* s = new StrObj(static_cast<StrObj*>(v.Counted)->S);
    // SetRef swaps in the copy; the other holders keep the old text.
    v.SetRef(VT::Str, s);
  }
}

Value CloneArray(const Value& v) {
  ArrObj* a = ArrOf(v);
  // Without an array object there is nothing to copy, and the value is returned as it is.
  if (!a) return v;
  auto* n = new ArrObj();
  n->Low = a->Low;
  n->Fixed = a->Fixed;
  n->Items.reserve(a->Items.size());
  // Inner arrays are cloned in turn, so rows of the copy can be changed without touching the
  // source. Strings, objects and empty inner arrays stay shared with it.
  for (const Value& x : a->Items) n->Items.push_back(x.Tag == VT::Arr && ArrOf(x) && !ArrOf(x)->Items.empty() ? CloneArray(x) : x);
  Value r;
  r.SetRef(VT::Arr, n);
  return r;
}

void MakeUniqueArr(Value& v) {
  // An array held once is left in place, so repeated writes to it copy nothing. A value without an
  // object stays without one.
  if (v.Counted && v.Counted->Refs > 1) v = CloneArray(v);
}

// ---- exceptions ----

Value MakeException(const String& className, const String& message, std::exception_ptr original) {
  auto* box = new ObjBox();
  box->Exc = std::make_unique<ExcData>();
  box->Exc->ClassName = className;
  box->Exc->Message = message;
  box->Exc->Original = std::move(original);
  // The instance pointer refers to data owned by the same box, so it is valid as long as the box
  // lives.
  box->Inst = box->Exc.get();
  // The class is looked up among the built-in ones, then in the global unit, and falls back to
  // Exception. ClassName keeps the real name in each case, while handlers are matched by Cls.
  box->Cls = BuiltinClass(className.c_str());
  if (!box->Cls) {
    // A host exception class the script may know by registration.
    if (TfsClass* k = fsGlobalUnit().FindClass(className)) box->Cls = k;
    else box->Cls = BuiltinClass(u"Exception");
  }
  Value v;
  v.SetRef(VT::Obj, box);
  return v;
}

[[noreturn]] void RaiseScript(const char16_t* className, const String& message, int line, int col) {
  throw ScriptRaise{MakeException(className, message, nullptr), line, col};
}

[[noreturn]] void RethrowAsScript(int line, int col) {
  try {
    // Throws the current exception again just to sort it by type, so the function must be called
    // from a catch block; without an active exception this ends the program.
    throw;
  } catch (ScriptRaise&) {
    // Already a script exception, with the position of the inner node that raised it, which is
    // more exact than the one passed in.
    throw;
  } catch (EfsTerminated&) {
    // Has to come before the clause for Exception, so that a stop request is not turned into
    // something a script can handle.
    throw;
  } catch (Exception& e) {
    throw ScriptRaise{MakeException(e.ClassName(), e.Message(), std::current_exception()), line, col};
  } catch (std::bad_alloc&) {
    throw ScriptRaise{MakeException(u"EOutOfMemory", u"Out of memory", nullptr), line, col};
  } catch (std::length_error&) {
    // A string or vector asked to grow beyond its maximum size throws this; to the script it is
    // the same as running out of memory. The clause must precede the general one for
    // std::exception.
    throw ScriptRaise{MakeException(u"EOutOfMemory", u"Out of memory", nullptr), line, col};
  } catch (std::exception& e) {
    throw ScriptRaise{MakeException(u"Exception", Utf8ToString(e.what()), nullptr), line, col};
  }
}

// ---- variants ----

Variant ToVariant(const Value& v, const Type* t) {
  switch (t->K) {
    case TK::Int:
      // Unsigned 32-bit values do not all fit a signed 32-bit variant: 4000000000 would turn
      // negative, so this kind travels as 64 bits. The smaller kinds fit and become 32-bit
      // integers.
      if (t->IK == IntKind::I64 || t->IK == IntKind::U32) return Variant(v.Int);
      return Variant(static_cast<int32_t>(v.Int));
    case TK::Bool: return Variant(v.Int != 0);
    case TK::Char: return Variant(String(1, static_cast<char16_t>(v.Int)));
    case TK::Str: return Variant(StrOf(v));
    // Dates and plain floats share the same slot, and only the type's Date flag keeps a date
    // recognisable in the variant.
    case TK::Float: return t->Date ? Variant::FromDateTime(v.Float) : Variant(v.Float);
    case TK::Var: return VarOf(v);
    case TK::Nil: return Variant::Null();
    case TK::Arr: {
      std::vector<Variant> items;
      // Items are converted one by one with the element type, nested arrays included. Without an
      // element type they become empty variants, and an array without an object gives an empty
      // list.
      if (ArrObj* a = ArrOf(v)) {
        items.reserve(a->Items.size());
        for (const Value& x : a->Items) items.push_back(t->Elem ? ToVariant(x, t->Elem) : Variant());
      }
      return Variant::FromArray(std::move(items));
    }
    case TK::Obj:
      // Nil can be expressed as Null, but a live object has no variant form and raises a cast
      // error.
      if (!v.Counted) return Variant::Null();
      throw EVariantTypeCastError(u"Could not convert an object into a variant");
    default: return Variant();
  }
}

void FromVariant(const Variant& v, const Type* t, Value& out) {
  switch (t->K) {
    // The same two kinds as in ToVariant read 64 bits, the others 32; Truncate then brings the
    // number to the kind of the target.
    case TK::Int: out.SetInt(Truncate(t->IK, t->IK == IntKind::I64 || t->IK == IntKind::U32 ? v.AsInt64() : v.AsInteger())); return;
    case TK::Bool: out.SetInt(v.AsBoolean()); return;
    case TK::Char: {
      String s = v.AsString();
      // Takes the first character and ignores the rest, so 'abc' gives 'a'; an empty string gives
      // code 0.
      out.SetInt(s.empty() ? 0 : s[0]);
      return;
    }
    case TK::Str: out = MkStr(v.AsString()); return;
    case TK::Float: out.SetFloat(t->Date ? v.AsDateTime() : v.AsDouble()); return;
    case TK::Var: out = MkVar(v); return;
    case TK::Arr: {
      auto* a = new ArrObj();
      // A variant that is not an array yields an empty array instead of an error. Each element is
      // converted to the element type, so a bad element raises from the inner call.
      if (v.VarType() == varArray) {
        for (const Variant& x : v.AsArray()) {
          Value e;
          if (t->Elem) FromVariant(x, t->Elem, e);
          a->Items.push_back(std::move(e));
        }
      }
      out.SetRef(VT::Arr, a);
      return;
    }
    default:
      throw EVariantTypeCastError(Format(u"Could not convert variant of type (%s) into type (%s)",
                                         {VarTypeAsText(v.VarType()), t->Name}));
  }
}

// The type picks the member to read, since the slot alone does not tell a character from a number.
// Types without a text form give an empty string.
String ValueToText(const Value& v, const Type* t) {
  switch (t->K) {
    case TK::Int: return IntToStr(v.Int);
    case TK::Bool: return v.Int ? u"True" : u"False";
    case TK::Char: return String(1, static_cast<char16_t>(v.Int));
    case TK::Str: return StrOf(v);
    case TK::Float: return FloatToStr(v.Float);
    case TK::Var: return VarToStr(VarOf(v));
    default: return String();
  }
}

namespace {

bool IsFloatVar(TVarType t) { return t == varDouble || t == varSingle || t == varCurrency || t == varDate; }
bool IsStrVar(TVarType t) { return t == varUString || t == varOleStr; }
// Booleans count as integers here, so in mixed arithmetic they take the integer path.
bool IsIntVar(TVarType t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varByte || t == varWord ||
         t == varLongWord || t == varInt64 || t == varUInt64 || t == varBoolean;
}

}  // namespace

Variant VarBinary(TfsTok op, const Variant& a, const Variant& b) {
  // Null on either side makes the result Null before types are looked at, so even Null div 0
  // raises nothing.
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  TVarType ta = a.VarType(), tb = b.VarType();
  // Two strings are joined, so '1' + '2' is '12'; a string with an empty variant is joined too.
  // Two empty variants are left to the arithmetic below.
  if (op == TfsTok::Plus && (IsStrVar(ta) || ta == varEmpty) && (IsStrVar(tb) || tb == varEmpty) &&
      !(ta == varEmpty && tb == varEmpty))
    return Variant(a.AsString() + b.AsString());
  // A string plus something that is neither string nor number is joined as text. With a number the
  // plus is arithmetic: '2' + 3 gives 5.
  if (op == TfsTok::Plus && IsStrVar(ta) != IsStrVar(tb) && (IsStrVar(ta) ? !IsFloatVar(tb) && !IsIntVar(tb) : !IsFloatVar(ta) && !IsIntVar(ta)))
    return Variant(a.AsString() + b.AsString());
  // Slash works in floats even for integers, so 7 / 2 is 3.5. Two strings are also taken as
  // floats, '2' * '3' giving 6.0, while a string with an integer is computed in integers.
  bool floats = IsFloatVar(ta) || IsFloatVar(tb) || op == TfsTok::Slash ||
                (IsStrVar(ta) && !IsIntVar(tb)) || (IsStrVar(tb) && !IsIntVar(ta));
  if (op == TfsTok::kAnd || op == TfsTok::kOr || op == TfsTok::kXor) {
    // Two Booleans give a Boolean; any other pair is combined bit by bit as 64-bit integers, so 6
    // and 3 is 2.
    if (ta == varBoolean && tb == varBoolean) {
      bool x = a.AsBoolean(), y = b.AsBoolean();
      return Variant(op == TfsTok::kAnd ? x && y : op == TfsTok::kOr ? x || y : x != y);
    }
    int64_t x = a.AsInt64(), y = b.AsInt64();
    return Variant(op == TfsTok::kAnd ? x & y : op == TfsTok::kOr ? x | y : x ^ y);
  }
  if (op == TfsTok::kDiv || op == TfsTok::kMod || op == TfsTok::kShl || op == TfsTok::kShr) {
    int64_t x = a.AsInt64(), y = b.AsInt64();
    // Thrown as a host exception because no position is known here; VarBinE adds it.
    if ((op == TfsTok::kDiv || op == TfsTok::kMod) && y == 0) throw EDivByZero(u"Division by zero");
    switch (op) {
      case TfsTok::kDiv: return Variant(y == -1 ? -x : x / y);
      // The remainder by -1 is 0 and is not computed, as the lowest int64_t would overflow. The
      // shifts follow the rules of OpShl and OpShr.
      case TfsTok::kMod: return Variant(y == -1 ? int64_t{0} : x % y);
      case TfsTok::kShl: return Variant(y < 0 || y > 63 ? int64_t{0} : static_cast<int64_t>(static_cast<uint64_t>(x) << y));
      default: return Variant(y < 0 || y > 63 ? int64_t{0} : static_cast<int64_t>(static_cast<uint64_t>(x) >> y));
    }
  }
  if (floats) {
    double x = a.AsDouble(), y = b.AsDouble();
    switch (op) {
      case TfsTok::Plus: return Variant(x + y);
      case TfsTok::Minus: return Variant(x - y);
      case TfsTok::Star: return Variant(x * y);
      case TfsTok::Slash:
        if (y == 0) throw EZeroDivide(u"Floating point division by zero");
        return Variant(x / y);
      default: break;
    }
  } else {
    int64_t x = a.AsInt64(), y = b.AsInt64();
    switch (op) {
      // Wraps on overflow like the typed integer operators, so a script gets the same number
      // whether its operands are variants or integers.
      case TfsTok::Plus: return Variant(static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y)));
      case TfsTok::Minus: return Variant(static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(y)));
      case TfsTok::Star: return Variant(static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y)));
      default: break;
    }
  }
  // Operators without a case in the switches above end here.
  throw EVariantError(u"Invalid variant operation");
}

bool VarCompare(TfsTok op, const Variant& a, const Variant& b) {
  if (op == TfsTok::Eq) return a.Equals(b);
  if (op == TfsTok::Ne) return !a.Equals(b);
  // Null has no order, so <, >, <= and >= are all false with it; equality has been answered above
  // by Equals.
  if (a.IsNull() || b.IsNull()) return false;
  TVarType ta = a.VarType(), tb = b.VarType();
  int r;
  // Two strings compare as text, so '10' < '9' is true. A string against a number compares by
  // value, which makes '10' > 9.
  if (IsStrVar(ta) && IsStrVar(tb)) {
    r = a.AsString().compare(b.AsString());
  } else if (IsFloatVar(ta) || IsFloatVar(tb) || IsStrVar(ta) || IsStrVar(tb)) {
    double x = a.AsDouble(), y = b.AsDouble();
    r = x < y ? -1 : x > y ? 1 : 0;
  } else {
    // Integers are compared as such and not as doubles, which could not tell neighbours above 2^53
    // apart.
    int64_t x = a.AsInt64(), y = b.AsInt64();
    r = x < y ? -1 : x > y ? 1 : 0;
  }
  switch (op) {
    case TfsTok::Lt: return r < 0;
    case TfsTok::Gt: return r > 0;
    case TfsTok::Le: return r <= 0;
    case TfsTok::Ge: return r >= 0;
    default: return false;
  }
}

}  // namespace fs
