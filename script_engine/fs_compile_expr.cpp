// The compiler's expressions: literals, operators with their type rules, set and array
// constructors, "in", and indexing of strings, arrays, variants and default properties.
#include "script_engine/fs_compiler.h"

namespace fs {

// want is a hint about the type the context expects. Only string literals and bracketed lists look
// at it, and the result may still have another type, so callers apply Coerce() afterwards.
Expr* TCompiler::Expression(TfsNode* n, Type* want) {
  switch (n->Kind) {
    case TfsNK::IntLit: {
      int64_t v = n->IntValue;
      // The size of the literal picks its type: 2147483647 is an Int, 2147483648 an Int64.
      return NewExpr<ConstE>(n, v >= INT32_MIN && v <= INT32_MAX ? Std().Int : Std().Int64, MkInt(v));
    }
    case TfsNK::FloatLit: return NewExpr<ConstE>(n, Std().Float, MkFloat(n->FloatValue));
    case TfsNK::StrLit:
      // A literal of one character is a Char when a Char is wanted or nothing is known of the
      // context. With any other hint, a string above all, it stays a string.
      if (n->Name.size() == 1 && want && want->K == TK::Char) return NewExpr<ConstE>(n, Std().Char, MkInt(n->Name[0]));
      if (n->Name.size() == 1 && !want) return NewExpr<ConstE>(n, Std().Char, MkInt(n->Name[0]));
      return NewExpr<ConstE>(n, Std().Str, MkStr(n->Name));
    case TfsNK::Nil: {
      // Nil is an object-tagged value with no reference set.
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

// The same bracketed list compiles to four different things depending on want: an array, a list of
// one-character strings, a set mask, or an array of variants when no array or set is asked for.
Expr* TCompiler::SetExpr(TfsNode* n, Type* want) {
  if (want && want->K == TK::Arr) {
    auto* a = NewExpr<ArrayConsE>(n, want);
    Type* elem = want->Elem ? want->Elem : Std().Var;
    for (TfsNode* k : n->Kids) {
      if (k->Kind == TfsNK::Range) Fail(k, u"Ranges are not allowed in an array constructor");
      a->Elems.push_back(Coerce(Expression(k, elem), elem, k));
    }
    if (!want->Open) {
      // The constructed array is dynamic even if the wanted type is not. The type is copied before
      // Dyn is set, because changing want itself would alter the declared type for all its users.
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
        // Ranges are spelled out while compiling, so both ends must be constants: 'a'..'e' adds
        // five strings. If the low end lies above the high end, nothing is added.
        Value lo = ConstValue(k->Low, Std().Char), hi = ConstValue(k->High, Std().Char);
        for (int64_t ch = lo.Int; ch <= hi.Int; ++ch)
          a->Elems.push_back(NewExpr<ConstE>(k, Std().Str, MkStr(String(1, static_cast<char16_t>(ch)))));
      } else {
        // The element is compiled as a Char first, so that a one-character literal is taken as
        // such, and only then turned into a string.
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

Expr* TCompiler::UnaryExpr(TfsNode* n) {
  Expr* a = Expression(n->Operand);
  Type* t = a->T;
  Expr* r = nullptr;
  if (n->Op == TfsTok::kNot) {
    if (t->K == TK::Bool) r = NewExpr<NotB>(n, t, a);
    else if (t->K == TK::Int) r = NewExpr<NotI>(n, t, a);
    else if (t->K == TK::Var) r = NewExpr<VarNegE>(n, t, a, true);
    else Fail(n, u"Operator not applicable to this operand type");
  } else if (n->Op == TfsTok::Minus) {
    // Negating a 32-bit integer gives an Int64, because -(-2147483648) is 2147483648 and does not
    // fit in 32 bits.
    if (t->K == TK::Int) r = NewExpr<NegI>(n, t->IK == IntKind::I64 ? t : Std().Int64, a);
    else if (t->K == TK::Float) r = NewExpr<NegF>(n, t, a);
    else if (t->K == TK::Var) r = NewExpr<VarNegE>(n, t, a, false);
    else Fail(n, u"Operator not applicable to this operand type");
    // For a constant the result is known, so the type can be narrowed again: -5 is folded as an
    // Int64 and then typed as Int. A literal 2147483648 is already an Int64 and does not come this
    // way.
    if (t->K == TK::Int && a->Const && a->T->IK != IntKind::I64) {
      r = Fold(r, n);
      int64_t v = static_cast<ConstE*>(r)->V.Int;
      r->T = v >= INT32_MIN && v <= INT32_MAX ? Std().Int : Std().Int64;
      return r;
    }
  } else {
    // Unary plus only checks the type; the operand itself is the result.
    if (!IsNumeric(t) && t->K != TK::Var) Fail(n, u"Operator not applicable to this operand type");
    return a;
  }
  return a->Const ? Fold(r, n) : r;
}

bool TCompiler::IsCmp(TfsTok op) {
  return op == TfsTok::Eq || op == TfsTok::Ne || op == TfsTok::Lt || op == TfsTok::Gt || op == TfsTok::Le ||
         op == TfsTok::Ge;
}

Expr* TCompiler::IntOp(const TfsNode* n, Type* t, Expr* a, Expr* b) {
  return NewIntOp(FProg.Nodes, n->Op, t, a, b, n->Line, n->Col);
}

Expr* TCompiler::FloatOp(const TfsNode* n, Type* t, Expr* a, Expr* b) {
  return NewFloatOp(FProg.Nodes, n->Op, t, a, b, n->Line, n->Col);
}

// One 64-bit operand makes the result 64-bit. Everything narrower computes as Int, so two
// byte-sized operands do not give a byte-sized result.
Type* TCompiler::IntResult(Type* a, Type* b) {
  return a->IK == IntKind::I64 || b->IK == IntKind::I64 ? Std().Int64 : Std().Int;
}

// Chooses the node by operator and operand types. The order of the tests matters: a variant on
// either side is handled before any typed rule, and integers are tried before the general numeric
// case that converts to floating point.
Expr* TCompiler::BinaryExpr(TfsNode* n) {
  TfsTok op = n->Op;
  if (op == TfsTok::kIn) return InExpr(n);
  if (op == TfsTok::kIs || op == TfsTok::kAs) {
    Expr* a = Expression(n->Left);
    if (a->T->K != TK::Obj) Fail(n->Left, u"Object expected");
    // The right side of 'is' and 'as' is a class name and not a value, so it never goes through
    // Expression().
    TfsClass* k = ClassNamed(n->Right);
    if (op == TfsTok::kIs) return NewExpr<IsE>(n, Std().Bool, a, k);
    return NewExpr<AsE>(n, ClassType(k), a, k);
  }
  Expr* a = Expression(n->Left);
  // The left type is a hint for the right side only when it is a Char or string. In s = 'a' the
  // literal becomes a string, and in c = 'a' a Char, which keeps the second comparison ordinal.
  Expr* b = Expression(n->Right, a->T->K == TK::Char || a->T->K == TK::Str ? a->T : nullptr);
  Type *ta = a->T, *tb = b->T;
  Expr* r = nullptr;
  if (ta->K == TK::Void || tb->K == TK::Void) Fail(n, u"Expression has no value");
  if (ta->K == TK::Var || tb->K == TK::Var) {
    if (ta->K == TK::Obj || tb->K == TK::Obj) Fail(n, u"Operator not applicable to this operand type");
    // Both sides become variants, so the operation is decided by the values at run time. This path
    // returns before the folding at the end, even for constants.
    a = Coerce(a, Std().Var, n->Left);
    b = Coerce(b, Std().Var, n->Right);
    if (IsCmp(op)) r = NewExpr<VarCmpE>(n, Std().Bool, op, a, b);
    else r = NewExpr<VarBinE>(n, Std().Var, op, a, b);
    return r;
  }
  bool strs = (ta->K == TK::Str || ta->K == TK::Char) && (tb->K == TK::Str || tb->K == TK::Char);
  // Two Chars joined by plus make a string, so 'a' + 'b' gives 'ab' and not a sum of codes.
  if (op == TfsTok::Plus && strs) {
    r = NewExpr<ConcatE>(n, Std().Str, Coerce(a, Std().Str, n->Left), Coerce(b, Std().Str, n->Right));
  } else if (IsCmp(op)) {
    // Ordinals compare directly only within the same kind. Two Chars compare by code here and do
    // not reach the string comparison below.
    if (IsOrdinal(ta) && IsOrdinal(tb) && (ta->K == tb->K || (ta->K == TK::Int && tb->K == TK::Int))) {
      r = IntOp(n, Std().Bool, a, b);
    } else if (IsNumeric(ta) && IsNumeric(tb)) {
      r = NewFloatCmp(FProg.Nodes, op, Std().Bool, Coerce(a, Std().Float, n->Left), Coerce(b, Std().Float, n->Right),
                      n->Line, n->Col);
    } else if (strs) {
      r = NewStrCmp(FProg.Nodes, op, Std().Bool, Coerce(a, Std().Str, n->Left), Coerce(b, Std().Str, n->Right), n->Line,
                    n->Col);
    } else if ((ta->K == TK::Obj || ta->K == TK::Nil) && (tb->K == TK::Obj || tb->K == TK::Nil) &&
               (op == TfsTok::Eq || op == TfsTok::Ne)) {
      r = NewExpr<CmpObjE>(n, Std().Bool, a, b, op == TfsTok::Ne);
    } else if (ta->K == TK::Arr && tb->K == TK::Nil && (op == TfsTok::Eq || op == TfsTok::Ne)) {
      // For arrays, nil has to stand on the right, where it is coerced to the array's type before
      // the comparison.
      r = NewExpr<CmpObjE>(n, Std().Bool, a, Coerce(b, ta, n->Right), op == TfsTok::Ne);
    } else {
      Incompatible(n, ta, tb);
    }
  } else if (op == TfsTok::kAnd || op == TfsTok::kOr || op == TfsTok::kXor) {
    if (ta->K == TK::Bool && tb->K == TK::Bool) {
      if (op == TfsTok::kAnd) r = NewExpr<AndB>(n, ta, a, b);
      else if (op == TfsTok::kOr) r = NewExpr<OrB>(n, ta, a, b);
      else r = IntOp(n, ta, a, b);
    } else if (ta->K == TK::Int && tb->K == TK::Int) {
      r = IntOp(n, IntResult(ta, tb), a, b);
    } else if (ta->K == TK::Set && tb->K == TK::Set) {
      if (op == TfsTok::kOr) Fail(n, u"Operator not applicable to this operand type");
      Fail(n, u"Operator not applicable to this operand type");
    } else {
      Fail(n, u"Operator not applicable to this operand type");
    }
  } else if (op == TfsTok::kDiv || op == TfsTok::kMod || op == TfsTok::kShl || op == TfsTok::kShr) {
    if (ta->K != TK::Int || tb->K != TK::Int) Fail(n, u"Operator not applicable to this operand type");
    r = IntOp(n, IntResult(ta, tb), a, b);
  } else if (op == TfsTok::Slash) {
    if (!IsNumeric(ta) || !IsNumeric(tb)) Fail(n, u"Operator not applicable to this operand type");
    // The slash converts both operands first, so 4 / 2 is the floating-point value 2.0; integer
    // division goes through div.
    r = FloatOp(n, Std().Float, Coerce(a, Std().Float, n->Left), Coerce(b, Std().Float, n->Right));
  } else if (op == TfsTok::Plus || op == TfsTok::Minus || op == TfsTok::Star) {
    if (ta->K == TK::Int && tb->K == TK::Int) {
      r = IntOp(n, IntResult(ta, tb), a, b);
    } else if (IsNumeric(ta) && IsNumeric(tb)) {
      // A date plus or minus a number stays a date, while a product is a plain Float. The next
      // line makes the exception for a date minus a date, which is a number of days.
      Type* t = (ta->Date || tb->Date) && op != TfsTok::Star ? Std().Date : Std().Float;
      if (op == TfsTok::Minus && ta->Date && tb->Date) t = Std().Float;
      a = Coerce(a, Std().Float, n->Left);
      b = Coerce(b, Std().Float, n->Right);
      r = FloatOp(n, t, a, b);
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

// Handles 'in' for a bracketed list written in place and for an expression of set type. The list
// is not sent through SetExpr(), because its elements take their type from the left operand.
Expr* TCompiler::InExpr(TfsNode* n) {
  Expr* x = Expression(n->Left);
  if (!IsOrdinal(x->T)) Fail(n->Left, u"Ordinal type required");
  if (n->Right->Kind == TfsNK::SetCons) {
    auto* s = NewExpr<InSetE>(n, Std().Bool);
    s->X = x;
    bool all = true;
    for (TfsNode* k : n->Right->Kids) {
      Expr *lo, *hi = nullptr;
      if (k->Kind == TfsNK::Range) {
        // The left operand's type is the hint, so in c in ['a'..'z'] the bounds become Chars
        // rather than strings.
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
        // A table is built only for values in 0..65535, which limits it to 1024 words of 64 bits.
        // Past that AllConst is cleared, and the element list, already complete, still describes
        // the set.
        if (a < 0 || b > 65535) {
          s->AllConst = false;
          break;
        }
        // The table grows to the word that holds b. For [1, 3..5] bits 1, 3, 4 and 5 are set, so
        // word 0 is 2 + 8 + 16 + 32 = 58; a member 70 would need a second word and set bit 6 in
        // it.
        if (s->Bits.size() * 64 <= static_cast<size_t>(b)) s->Bits.resize(static_cast<size_t>(b) / 64 + 1);
        for (int64_t v = a; v <= b; ++v) s->Bits[v >> 6] |= uint64_t{1} << (v & 63);
      }
    }
    return s;
  }
  Expr* set = Expression(n->Right);
  // A set of Char is refused here because SetExpr() represents such sets as arrays of strings and
  // not as masks.
  if (set->T->K != TK::Set || set->T->Elem->K == TK::Char) Fail(n->Right, u"Set expected");
  return NewExpr<InMaskE>(n, Std().Bool, x, set);
}

Expr* TCompiler::IndexExpr(TfsNode* n) {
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
  // Takes the indexes one by one, the type of e deciding each step, so a[i, j] and a[i][j] reach
  // the same element.
  for (size_t k = 0; k < n->Kids.size(); ++k) {
    TfsNode* i = n->Kids[k];
    Type* t = e->T;
    if (t->K == TK::Str) {
      // Indexing a string gives a Char, which cannot be indexed further, so this must be the last
      // index.
      if (k + 1 != n->Kids.size()) Fail(i, u"Too many indexes");
      return NewExpr<StrIndexE>(n, Std().Char, e, Coerce(Expression(i), Std().Int64, i));
    }
    if (t->K == TK::Arr) {
      e = ArrayElement(n, e, i);
      continue;
    }
    if (t->K == TK::Obj) {
      const TfsClass::TMember* m = t->Cls->DefaultProperty();
      if (!m) Fail(n, u"Class has no default property");
      // A default property takes all remaining indexes at once. In a[2, 5], with a an array of
      // objects, 2 selects the object and the property receives only 5.
      std::vector<TfsNode*> idx(n->Kids.begin() + static_cast<std::ptrdiff_t>(k), n->Kids.end());
      // Member() reads the name from a node, so a local copy carries the property's name and the
      // syntax tree stays as it was.
      TfsNode fake = *n;
      fake.Upper = fsUpper(m->Name);
      fake.Name = m->Name;
      return Member(e, t->Cls, &fake, {}, false, &idx);
    }
    if (t->K == TK::Var) {
      // The element of a variant is again a variant, so further indexes can follow, and their
      // validity is left to run time.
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

// Shared by reading and assignment, so both treat the index alike: it is coerced to Int64, and an
// open array counts from zero whatever the bounds of the array passed to it.
ArrIndexE* TCompiler::ArrayElement(const TfsNode* at, Expr* arr, TfsNode* index) {
  auto* e = NewExpr<ArrIndexE>(at, arr->T->Elem, arr, Coerce(Expression(index), Std().Int64, index));
  e->ZeroBased = arr->T->Open;
  e->OwnCopy = !arr->T->Dyn || (arr->T->Open && !dynamic_cast<RefE*>(arr));
  return e;
}

// Wraps a statement as an expression of type Void, so that code which must return an Expr can
// yield a statement. Statement() unwraps it, and BinaryExpr() refuses it as an operand because it
// has no value.
Expr* TCompiler::StmtExpr(Stmt* s, const TfsNode* at) { return NewExpr<StmtE>(at, Std().Void, s); }

}  // namespace fs
