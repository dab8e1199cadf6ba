// The compiler's type checks: type names and declarations, compatibility, conversions
// between types and type casts.
#include "script_engine/fs_compiler.h"

namespace fs {

// Turns type syntax into Type objects and decides whether an expression of one type may stand
// where another is wanted. TypeOf resolves names through LookupTypeName and builds set and array
// types; Coerce then returns the expression as it is, puts a conversion node around it, or fails
// with an error placed by StartOf. The predeclared types are one shared set behind Std(), while
// types made by NewType belong to the program being compiled. Pointer equality is the quick test
// for the same type, and SameType compares structure when the pointers differ.
TStdTypes::TStdTypes() {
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
  // Keys are upper case because lookups pass upper-case names. Aliases share one Type, so LongInt
  // and Integer are equal by pointer, and an error about a LongInt variable names it 'Integer'.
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

// FStore is a deque because growing it at the end leaves earlier elements in place, so the
// pointers already handed out stay valid.
Type* TStdTypes::Make(TK k, const char16_t* name, IntKind ik) {
  Type& t = FStore.emplace_back();
  t.K = k;
  t.Name = name;
  t.IK = ik;
  return &t;
}

const TStdTypes& Std() {
  static const TStdTypes t;
  return t;
}

// Script scopes are searched from the innermost outwards before the predeclared names, classes and
// enums, so a script's declaration hides a predeclared type.
Type* TCompiler::LookupTypeName(const String& upper, bool hostDecl) {
  for (Scope* s = FScope; s; s = s->Up) {
    auto it = s->Names.find(upper);
    // The first match ends the search even if it is not a type: with a variable named Byte in
    // scope, Byte as a type gives nullptr, and TypeOf reports it as undeclared.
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

Type* TCompiler::ClassType(TfsClass* k) {
  // A reference into the cache, so the assignment below also stores the new type. One Type per
  // class lets Coerce accept equal classes by pointer.
  Type*& t = FClassTypes[k];
  if (!t) {
    t = NewType();
    t->K = TK::Obj;
    t->Cls = k;
    t->Name = k->Name();
  }
  return t;
}

// The param flag applies to the outermost type only and is not passed to element types. A
// parameter "array of array of Integer" is therefore an open array whose elements are ordinary
// dynamic arrays.
Type* TCompiler::TypeOf(TfsNode* n, bool hostDecl, bool param) {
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
      // Runs from the last dimension to the first, so each array finds its element type ready. For
      // array[1..2, 0..4] of Byte, k = 1 makes array[0..4] of Byte, then k = 0 fills t as
      // array[1..2] of that.
      for (size_t k = n->Kids.size(); k-- > 0;) {
        TfsNode* r = n->Kids[k];
        Type* a = k == 0 ? t : NewType();
        a->K = TK::Arr;
        a->Low = ConstValue(r->Low).Int;
        a->High = ConstValue(r->High).Int;
        if (a->High < a->Low) Fail(r, u"High range limit < low range limit");
        // High - Low is one less than the length, hence >=. With a limit of 10, 1..10 gives 9 and
        // passes, while 0..10 gives 10 and fails.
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

// Follows the leftmost operand or base until there is none. For a.b[1] + c it goes from the sum to
// the index, to the member and ends at a.
const TfsNode* TCompiler::StartOf(const TfsNode* n) {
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

[[noreturn]] void TCompiler::Incompatible(const TfsNode* at, const Type* a, const Type* b) {
  Fail(StartOf(at), u"Incompatible types: '" + a->Name + u"' and '" + b->Name + u"'");
}

bool TCompiler::ClassCompatible(const Type* from, const Type* to) {
  return !to->Cls || (from->Cls && from->Cls->InheritsFrom(to->Cls));
}

// The result may be e itself with its own T, such as a Byte where Integer is wanted, so callers
// must not assume that its T equals to. Cases that break out of the switch still get the Variant
// test at the end; object, array and set targets settle the matter in their own case.
Expr* TCompiler::Coerce(Expr* e, Type* to, const TfsNode* at) {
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
      // Only a constant of exactly one character becomes a Char: 'A' gives 65, while '' and 'AB'
      // end as incompatible types.
      if (from->K == TK::Str && e->Const && StrOf(static_cast<ConstE*>(e)->V).size() == 1)
        return NewExpr<ConstE>(at, to, MkInt(StrOf(static_cast<ConstE*>(e)->V)[0]));
      break;
    case TK::Str:
      if (from->K == TK::Str) return e;
      if (from->K == TK::Char) return FoldIf(e, NewExpr<CharToStrE>(at, to, e), at);
      break;
    case TK::Float:
      if (from->K == TK::Float) {
        // A constant is rebuilt so that it carries the wanted type: ConstDecl takes the symbol's
        // type from the expression, and a TDateTime constant set to 1.5 must not become a Double.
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
        // Must come before the next test, which would let an open array with equal bounds through
        // without the conversion.
        if (from->Open && !to->Open && to->Dyn && from->Elem && to->Elem && SameType(from->Elem, to->Elem))
          return NewExpr<OpenToDynE>(at, to, e);
        // An open target takes static and dynamic arrays alike. Otherwise the bounds must match
        // too, so array[1..3] does not fit array[0..2] although both hold three elements.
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

// Arrays compare by shape and element, objects by class, and other kinds by K alone, so array of
// Byte and array of Integer count as the same.
bool TCompiler::SameType(const Type* a, const Type* b) {
  if (a == b) return true;
  if (a->K != b->K) return false;
  if (a->K == TK::Arr) return a->Dyn == b->Dyn && a->Low == b->Low && a->High == b->High && SameType(a->Elem, b->Elem);
  if (a->K == TK::Obj) return a->Cls == b->Cls;
  return true;
}

TfsClass* TCompiler::ClassNamed(TfsNode* n) {
  if (n->Kind != TfsNK::Name && n->Kind != TfsNK::TypeName) Fail(n, u"Class type expected");
  TfsClass* k = FScript.FindClass(n->Upper);
  if (!k) Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
  return k;
}

// Ordinals convert among themselves through CastE, and objects are retyped in place, which also
// permits the step from base to derived class that Coerce refuses. Anything else gets only the
// implicit conversions, so Integer(2.5) is a compile error.
Expr* TCompiler::Cast(Type* to, TfsNode* arg, const TfsNode* at) {
  Expr* e = Expression(arg);
  Type* from = e->T;
  if (IsOrdinal(to) && IsOrdinal(from)) {
    Expr* r = NewExpr<CastE>(at, to, e, to->K == TK::Char ? IntKind::U16 : to->IK, to->K == TK::Bool);
    return e->Const ? Fold(r, at) : r;
  }
  if (to->K == TK::Obj && (from->K == TK::Obj || from->K == TK::Nil)) {
    e->T = to;  // an unchecked cast as in Delphi, the object keeps its real class
    return e;
  }
  return Coerce(e, to, at);
}

// Each call makes a new Type, so two results for one element type differ by pointer and match only
// through SameType.
Type* TCompiler::ArrayOf(Type* elem) {
  Type* t = NewType();
  t->K = TK::Arr;
  t->Dyn = true;
  t->Elem = elem;
  t->Name = u"array of " + elem->Name;
  return t;
}

}  // namespace fs
