// The compiler's statements: control flow, try, with, and assignment with its fast forms
// (ordinals in place, strings appended in place).
#include "script_engine/fs_compiler.h"

namespace fs {

// Compiles one statement node, recursing into nested ones. FLoopDepth is raised only around loop
// bodies and must be lowered again after each, so that it equals the number of loops around the
// current statement.
Stmt* TCompiler::Statement(TfsNode* n) {
  switch (n->Kind) {
    case TfsNK::Block: {
      // A block with one statement is replaced by that statement, which saves a node at run time.
      if (n->Kids.size() == 1) return Statement(n->Kids[0]);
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
      // Of the remaining expressions only calls and Free may stand alone: a variable or constant
      // as a statement is an error. A property read passes too, because Member() compiles it to a
      // CallHostE.
      if (!dynamic_cast<CallScriptE*>(x) && !dynamic_cast<CallHostE*>(x) && !dynamic_cast<CallBuiltinE*>(x) &&
          !dynamic_cast<FreeE*>(x))
        Fail(e, u"Statement expected, but expression found");
      return NewStmt<ExprS>(n, x);
    }
    case TfsNK::If: {
      Expr* c = Condition(n->Cond);
      Stmt* then = n->Then ? Statement(n->Then) : nullptr;
      Stmt* otherwise = n->Else ? Statement(n->Else) : nullptr;
      return NewIf(FProg.Nodes, c, then, otherwise, n->Line, n->Col);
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
      // The condition is compiled after the body, as it comes in the source, and outside the loop
      // depth.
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
      // Raise without a value leaves E untouched; with one, only an object type is accepted.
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

// A variant is converted to Boolean when the condition runs. Other types must already be Boolean,
// so an integer such as 1 is refused rather than read as true.
Expr* TCompiler::Condition(TfsNode* n) {
  Expr* c = Expression(n);
  if (c->T->K == TK::Var) return Coerce(c, Std().Bool, n);
  if (c->T->K != TK::Bool) Fail(n, u"Incompatible types: 'Boolean' and '" + c->T->Name + u"'");
  return c;
}

Stmt* TCompiler::ForStmt(TfsNode* n) {
  TfsNode* counter = n->Target;
  Expr* v = NameExpr(counter, {}, counter, false);
  if (!v->IsVariable() || !IsOrdinal(v->T)) Fail(counter, u"Ordinal variable required as the loop counter");
  // Both bounds are coerced to the counter's type, so a counter of type Char can run from 'a' to
  // 'z'.
  Expr* from = Coerce(Expression(n->From, v->T), v->T, n->From);
  Expr* to = Coerce(Expression(n->To, v->T), v->T, n->To);
  ++FLoopDepth;
  Stmt* body = Statement(n->Body);
  --FLoopDepth;
  // Tells the loop the width of its counter: 16 bits for a Char, the declared kind for an integer
  // and 64 bits for other ordinals such as Boolean.
  IntKind k = v->T->K == TK::Char ? IntKind::U16 : v->T->K == TK::Int ? v->T->IK : IntKind::I64;
  // A counter in a local slot gets a loop node made for that case. Any other variable is reached
  // through its expression in ForS.
  if (auto* l = dynamic_cast<LocalE*>(v))
    return NewForLocal(FProg.Nodes, l->S, from, to, body, n->Op == TfsTok::kDownto, k, n->Line, n->Col);
  auto* s = NewStmt<ForS>(n);
  s->Var = v;
  s->From = from;
  s->To = to;
  s->Body = body;
  s->Down = n->Op == TfsTok::kDownto;
  s->K = k;
  return s;
}

Stmt* TCompiler::CaseStmt(TfsNode* n) {
  Expr* sel = Expression(n->Selector);
  // A variant selector is compared as a string, so the labels are then converted to strings as
  // well, numeric ones included.
  if (sel->T->K == TK::Var) sel = Coerce(sel, Std().Str, n->Selector);
  if (sel->T->K == TK::Str) {
    auto* s = NewStmt<CaseStrS>(n);
    s->Sel = sel;
    for (TfsNode* item : n->Kids) {
      // The body is compiled once and shared by all labels of the item, so several entries point
      // to the same statement.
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
      // Labels become closed intervals. For '1, 3..5: S' the list receives {1, 1, S} and {3, 5,
      // S}, which leaves a single test to make at run time.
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

Stmt* TCompiler::TryStmt(TfsNode* n) {
  auto* s = NewStmt<TryExceptS>(n);
  s->Body = Statement(n->Body);
  for (TfsNode* h : n->Kids) {
    TfsClass* k = ClassNamed(h->TypeRef);
    // A handler may name Exception, a class derived from it, or TObject itself; other classes are
    // refused.
    if (!k->InheritsFrom(BuiltinClass(u"Exception")) && k != BuiltinClass(u"TObject"))
      Fail(h->TypeRef, u"Exception class expected");
    TryExceptS::THandler hd{k, nullptr, nullptr};
    // Each handler has its own scope, so the exception variable is visible only in that handler
    // and two handlers can use the same name. Level and R are copied from the surrounding scope
    // because the handler still belongs to the same routine and call depths are computed from
    // Level.
    Scope sc;
    sc.Up = FScope;
    sc.Level = FScope->Level;
    sc.R = FScope->R;
    Scope* saved = FScope;
    FScope = &sc;
    // A handler without a name keeps Var null, and no variable is reserved for it.
    if (!h->Name.empty()) {
      Sym v = NewVar(ClassType(k));
      sc.Names.emplace(h->Upper, v);
      hd.Var = VarExpr(v, h);
    }
    hd.Body = Statement(h->Body);
    // The scope is a local object, so FScope must stop pointing to it before the iteration ends.
    FScope = saved;
    s->Handlers.push_back(hd);
  }
  if (n->Else) s->Else = Statement(n->Else);
  return s;
}

Stmt* TCompiler::WithStmt(TfsNode* n) {
  auto* s = NewStmt<WithS>(n);
  size_t pushed = 0;
  for (TfsNode* o : n->Kids) {
    // Each object is compiled after the earlier ones were pushed, so in 'with A, B do' B may be a
    // member of A. In the body, names are looked up in B first.
    Expr* e = Expression(o);
    if (e->T->K != TK::Obj) Fail(o, u"Object expected in 'with'");
    // The object is stored in a variable of its own, and members are reached through that
    // variable. The expression is therefore evaluated once and not for every member used.
    Sym slot = NewVar(e->T);
    s->Bind.push_back({VarExpr(slot, o), e});
    FWith.push_back({slot, e->T->Cls});
    ++pushed;
  }
  s->Body = Statement(n->Body);
  // Removes just the entries added here. Leaving them would let names after this statement resolve
  // to members of these objects.
  FWith.resize(FWith.size() - pushed);
  return s;
}

// Decides by the form of the target whether to write a variable, an array element, a character of
// a string or a property. Properties go through PropSetter(), since a write is a call to the host.
Stmt* TCompiler::AssignStmt(TfsNode* n) {
  TfsNode* t = n->Target;
  if (t->Kind == TfsNK::Name) {
    // Innermost first, as in NameExpr(), so that a name means the same thing when it is written as
    // when it is read.
    for (size_t w = FWith.size(); w-- > 0;) {
      if (FWith[w].Cls->FindMember(t->Upper))
        return NewStmt<PropSetS>(n, PropSetter(VarExpr(FWith[w].Slot, t), FWith[w].Cls, t, {}, n->Value));
    }
    Expr* dst = nullptr;
    // The function's own name stands for its result.
    if (Sym* s = Find(t->Upper)) {
      if (s->K == Sym::sRoutine && FRoutine && s->R == FRoutine && FRoutine->Result) dst = VarExpr(*Find(u"RESULT"), t);
      else if (s->K == Sym::sRoutine) {
        // A nested routine may assign to the result of a function around it. The walk outward
        // finds the scope of that function, and the symbol built here addresses slot 0 at its
        // level, so a function's result must always occupy slot 0.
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
    // The target's type is the hint for the value: 'a' becomes a string when assigned to a string
    // and a Char when assigned to a Char.
    return MakeAssign(dst, Coerce(Expression(n->Value, dst->T), dst->T, n->Value), n, n->Value);
  }
  if (t->Kind == TfsNK::Member) {
    Expr* base = Expression(t->Base);
    if (base->T->K != TK::Obj) Fail(t, u"Left side cannot be assigned to");
    return NewStmt<PropSetS>(n, PropSetter(base, base->T->Cls, t, {}, n->Value));
  }
  if (t->Kind == TfsNK::Index) {
    // As in IndexExpr(), an indexed property has to be recognised before the base is compiled as a
    // value, because reading it without indexes is an error.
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
    // For a[1, 2] := x this loop compiles a[1], and 2 remains as the last index. The leading
    // indexes may only go through arrays.
    for (size_t k = 0; k + 1 < t->Kids.size(); ++k) {
      TfsNode* i = t->Kids[k];
      if (base->T->K != TK::Arr) Fail(i, u"Array type required");
      base = ArrayElement(t, base, i);
    }
    TfsNode* last = t->Kids.back();
    if (base->T->K == TK::Str) {
      // Changing a character modifies the string in place, so the string must be a variable and
      // not the result of a call.
      if (!base->IsVariable()) Fail(t, u"Left side cannot be assigned to");
      return NewStmt<StrCharAssignS>(n, base, Coerce(Expression(last), Std().Int64, last),
                               Coerce(Expression(n->Value, Std().Char), Std().Char, n->Value));
    }
    if (base->T->K == TK::Arr) {
      if (!base->IsVariable() && !dynamic_cast<ArrIndexE*>(base)) Fail(t, u"Left side cannot be assigned to");
      Expr* dst = ArrayElement(t, base, last);
      return MakeAssign(dst, Coerce(Expression(n->Value, dst->T), dst->T, n->Value), n, n->Value);
    }
    if (base->T->K == TK::Obj) {
      if (!base->T->Cls->DefaultProperty()) Fail(t, u"Class has no default property");
      // The default property receives the last index alone, so PropSetter() refuses one that
      // declares two or more.
      std::vector<TfsNode*> idx = {last};
      return NewStmt<PropSetS>(n, PropSetter(base, base->T->Cls, nullptr, idx, n->Value));
    }
    Fail(t, u"Array type required");
  }
  Fail(t, u"Left side cannot be assigned to");
}

// Tells whether a source operand is the very variable being assigned. Comparing names is enough,
// as both stand in the same statement and scope. The symbol check excludes a function's own name,
// which means its result on the left but a call on the right.
bool TCompiler::SameVariable(TfsNode* a, Expr* dst, TfsNode* lhs) {
  if (!lhs || lhs->Kind != TfsNK::Name || a->Kind != TfsNK::Name || a->Upper != lhs->Upper || !dst->IsVariable())
    return false;
  Sym* s = Find(a->Upper);
  return s && s->K == Sym::sVar;
}

// Picks the cheapest store for the target's type. The source must already be coerced to that type,
// as nothing is converted here.
Stmt* TCompiler::MakeAssign(Expr* dst, Expr* src, const TfsNode* at, TfsNode* srcNode) {
  Type* t = dst->T;
  switch (t->K) {
    case TK::Int:
    case TK::Bool:
    case TK::Char: {
      IntKind k = t->K == TK::Int ? t->IK : t->K == TK::Char ? IntKind::U16 : IntKind::I64;
      // An ordinal in a local slot is written by slot number, without evaluating a target
      // expression. The position falls back to 0 because at may be null.
      if (auto* l = dynamic_cast<LocalE*>(dst))
        return NewAssignLocalInt(FProg.Nodes, l->S, src, k, at ? at->Line : 0, at ? at->Col : 0);
      return NewStmt<AssignIntS>(at, dst, src, k);
    }
    case TK::Float: return NewStmt<AssignFloatS>(at, dst, src);
    case TK::Str: {
      // s := s + a + b ... appends to s: the concatenations of the source, left-leaning as
      // Pascal parses them, must start with the variable being assigned.
      TfsNode* lhs = at && at->Kind == TfsNK::Assign ? at->Target : nullptr;
      std::vector<AppendS::TPiece> pieces;
      TfsNode* n = srcNode;
      Expr* x = src;
      // Walks the syntax tree and the expression tree down their left sides in step. In s := s + a
      // + b, parsed as (s + a) + b, it collects b, then a, and stops with n at s. It also stops
      // where a plus did not compile to a ConcatE.
      while (n && n->Kind == TfsNK::Binary && n->Op == TfsTok::Plus) {
        auto* cat = dynamic_cast<ConcatE*>(x);
        if (!cat) break;
        // A Char that was converted only for the concatenation is taken out of its conversion, so
        // it can be appended without building a string.
        if (auto* ch = dynamic_cast<CharToStrE*>(cat->B)) pieces.push_back({ch->E, true});
        else pieces.push_back({cat->B, false});
        n = n->Left;
        x = cat->A;
      }
      // The append form needs the leftmost operand to be the target. For s := a + s the walk ends
      // at a, so the whole string is built and assigned as usual.
      if (!pieces.empty() && n && SameVariable(n, dst, lhs)) {
        if (pieces.size() == 1 && pieces[0].IsChar) {
          auto* s = NewStmt<AppendCharS>(at);
          s->Dst = dst;
          s->Char = pieces[0].E;
          return s;
        }
        auto* s = NewStmt<AppendS>(at);
        s->Dst = dst;
        // The pieces were gathered from right to left, so they are reversed to be appended in
        // source order.
        s->Pieces.assign(pieces.rbegin(), pieces.rend());
        return s;
      }
      return NewStmt<AssignValS>(at, dst, src, false);
    }
    // The flag is true only for non-dynamic arrays, setting them apart from dynamic arrays,
    // objects and variants, which take the same node.
    default: return NewStmt<AssignValS>(at, dst, src, t->K == TK::Arr && !t->Dyn);
  }
}

}  // namespace fs
