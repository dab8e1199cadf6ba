// Bodies of the statement nodes: assignments, control flow, exceptions and with.
#include <iterator>

#include "script_engine/fs_nodes.h"

namespace fs {

// ---- assignments ----

namespace {

template <IntKind K>
struct AssignLocalIntS : Stmt {
  int S;
  Expr* E;
  AssignLocalIntS(int s, Expr* e) : S(s), E(e) {}
  Flow Exec(Ctx& c) override {
    // The expression runs first and the slot is looked up afterwards, so the assignment uses the
    // frame and slots as they are once E is done.
    int64_t v = E->EvalInt(c);
    c.CurFrame->Slots[S].Int = Truncate(K, v);
    return flNormal;
  }
};

template <IntKind K>
struct ForLocalS : Stmt {
  int S;
  Expr *From, *To;
  Stmt* Body;
  bool Down;
  ForLocalS(int s, Expr* from, Expr* to, Stmt* body, bool down) : S(s), From(from), To(to), Body(body), Down(down) {}
  Flow Exec(Ctx& c) override {
    // Both bounds are evaluated once, before the loop. If the range is empty the variable is not
    // touched and the body does not run.
    int64_t a = From->EvalInt(c), b = To->EvalInt(c);
    if (Down ? a < b : a > b) return flNormal;
    Value* v = &c.CurFrame->Slots[S];
    // The count is kept in i, apart from the variable, so a body that assigns to the variable does
    // not alter the number of rounds. For 1 to 3 the body sees 1, 2 and 3.
    for (int64_t i = a;; Down ? --i : ++i) {
      v->Int = Truncate(K, i);
      Flow f = Body->Exec(c);
      if (f == flBreak) break;
      if (f == flExit) return f;
      // Leaving on equality before the step keeps i from overflowing when b is the highest or
      // lowest int64_t; a test such as i <= b would not end there.
      if (i == b) break;
      c.Tick();
    }
    return flNormal;
  }
};

// A node of template N for the integer kind k.
template <template <IntKind> class N, class... A>
Stmt* NewByKind(TNodeArena& nodes, IntKind k, int line, int col, A... args) {
  switch (k) {
    case IntKind::I64: return nodes.NewStmt<N<IntKind::I64>>(line, col, args...);
    case IntKind::I32: return nodes.NewStmt<N<IntKind::I32>>(line, col, args...);
    case IntKind::U32: return nodes.NewStmt<N<IntKind::U32>>(line, col, args...);
    case IntKind::U16: return nodes.NewStmt<N<IntKind::U16>>(line, col, args...);
    case IntKind::U8: return nodes.NewStmt<N<IntKind::U8>>(line, col, args...);
    case IntKind::I16: return nodes.NewStmt<N<IntKind::I16>>(line, col, args...);
    default: return nodes.NewStmt<N<IntKind::I8>>(line, col, args...);
  }
}

}  // namespace

Stmt* NewIf(TNodeArena& nodes, Expr* cond, Stmt* then, Stmt* otherwise, int line, int col) {
  // A condition made of a local and a constant, such as n < 2, becomes one combined node. If the
  // operand node declines, the general IfS is built.
  if (auto* op = dynamic_cast<LocalOpE*>(cond))
    if (Stmt* s = op->NewIf(nodes, then, otherwise, line, col)) return s;
  return nodes.NewStmt<IfS>(line, col, cond, then, otherwise);
}

Stmt* NewAssignLocalInt(TNodeArena& nodes, int slot, Expr* e, IntKind k, int line, int col) {
  // The shortcut is valid only if the left operand is the very slot being assigned: i := i + 1
  // qualifies, i := j + 1 does not.
  if (auto* op = dynamic_cast<LocalOpE*>(e); op && op->S == slot)
    if (Stmt* s = op->NewUpdate(nodes, k, line, col)) return s;
  return NewByKind<AssignLocalIntS>(nodes, k, line, col, slot, e);
}

Stmt* NewForLocal(TNodeArena& nodes, int slot, Expr* from, Expr* to, Stmt* body, bool down, IntKind k, int line,
                  int col) {
  return NewByKind<ForLocalS>(nodes, k, line, col, slot, from, to, body, down);
}

Flow ExprS::Exec(Ctx& c) {
  // The expression runs for its effects, and its result is dropped with v.
  Value v;
  E->Eval(c, v);
  return flNormal;
}

Flow AssignIntS::Exec(Ctx& c) {
  // The value comes before the address: evaluating E may change storage, and an address taken
  // earlier could then point to the wrong place.
  int64_t v = E->EvalInt(c);
  Value* p = Dst->Addr(c);
  p->Int = Truncate(K, v);
  return flNormal;
}

Flow AssignFloatS::Exec(Ctx& c) {
  double v = E->EvalFloat(c);
  Dst->Addr(c)->Float = v;
  return flNormal;
}

Flow AssignValS::Exec(Ctx& c) {
  // Evaluated into a temporary first, so an exception in E leaves the target unchanged. With
  // CopyArray the target gets an array of its own; otherwise both sides share one object.
  Value v;
  E->Eval(c, v);
  if (CopyArray) v = CloneArray(v);
  *Dst->Addr(c) = std::move(v);
  return flNormal;
}

Flow AppendS::Exec(Ctx& c) {
  Value* p = Dst->Addr(c);
  // The left operand is read first: a piece that changes the variable does not change it.
  Value left = *p;
  // Up to four pieces need no heap allocation for the list. All of them are evaluated before the
  // target is changed, so a piece that raises leaves it as it was.
  Value inlineParts[4];
  std::vector<Value> moreParts;
  Value* parts = inlineParts;
  if (Pieces.size() > std::size(inlineParts)) {
    moreParts.resize(Pieces.size());
    parts = moreParts.data();
  }
  size_t add = 0;
  for (size_t k = 0; k < Pieces.size(); ++k) {
    if (Pieces[k].IsChar) {
      parts[k].SetInt(Pieces[k].E->EvalInt(c));
      ++add;
    } else {
      Pieces[k].E->Eval(c, parts[k]);
      add += StrOf(parts[k]).size();
    }
  }
  auto appendParts = [&](String& s) {
    for (size_t k = 0; k < Pieces.size(); ++k) {
      if (Pieces[k].IsChar) s += static_cast<char16_t>(parts[k].Int);
      else s += StrOf(parts[k]);
    }
  };
  const size_t len = StrOf(left).size();
  CheckStrLen(c, len + add, Line, Col);
  // While left holds a share, MakeUniqueStr would give a writer a new object, so an equal pointer
  // shows that the variable still has the string read at the start.
  if (p->Counted == left.Counted) {
    // Still the string read above: extend it, in place unless another variable shares it.
    if (add == 0) return flNormal;
    // Giving up the extra share first matters: with it the count would be at least 2, and
    // MakeUniqueStr would copy the whole string on each append. For s := s + s the share in parts
    // forces the copy that is needed.
    left = Value();
    MakeUniqueStr(*p);
    appendParts(static_cast<StrObj*>(p->Counted)->S);
    return flNormal;
  }
  // A piece has replaced the variable, so the result is built from the old text. With s = 'ab' and
  // a piece that sets s to 'x' and returns 'c', s ends as 'abc'.
  String r;
  r.reserve(len + add);
  r += StrOf(left);
  appendParts(r);
  *p = MkStr(std::move(r));
  return flNormal;
}

Flow AppendCharS::Exec(Ctx& c) {
  Value* p = Dst->Addr(c);
  Value left = *p;  // read first, as in AppendS
  char16_t ch = static_cast<char16_t>(Char->EvalInt(c));
  size_t len = StrOf(left).size();
  CheckStrLen(c, len + 1, Line, Col);
  // As in AppendS, the share in left is dropped before the string is made unique, so a string held
  // by this variable alone grows in place.
  if (p->Counted == left.Counted) {
    left = Value();
    MakeUniqueStr(*p);
    static_cast<StrObj*>(p->Counted)->S += ch;
    return flNormal;
  }
  String r;
  r.reserve(len + 1);
  r += StrOf(left);
  r += ch;
  *p = MkStr(std::move(r));
  return flNormal;
}

Flow StrCharAssignS::Exec(Ctx& c) {
  char16_t ch = static_cast<char16_t>(E->EvalInt(c));
  int64_t i = Idx->EvalInt(c);
  Value* p = Str->Addr(c);
  if (i < 1 || i > static_cast<int64_t>(StrOf(*p).size())) RangeError(Line, Col);
  // Other variables may share the string, so it is separated before the write. The range check
  // above has already ruled out an empty string, which may have no object.
  MakeUniqueStr(*p);
  static_cast<StrObj*>(p->Counted)->S[i - 1] = ch;
  return flNormal;
}

// ---- control flow ----

Flow BlockS::Exec(Ctx& c) {
  // Relies on flNormal being zero: a different flow ends the block at once and travels up to the
  // loop or routine that deals with it.
  for (Stmt* s : List)
    if (Flow f = s->Exec(c)) return f;
  return flNormal;
}

Flow EmptyS::Exec(Ctx&) { return flNormal; }

Flow IfS::Exec(Ctx& c) {
  if (Cond->EvalInt(c)) return Then ? Then->Exec(c) : flNormal;
  return Else ? Else->Exec(c) : flNormal;
}

Flow WhileS::Exec(Ctx& c) {
  while (Cond->EvalInt(c)) {
    // Break ends this loop and goes no further, exit is passed up, and other flows simply lead to
    // the next round.
    Flow f = Body->Exec(c);
    if (f == flBreak) break;
    if (f == flExit) return f;
    c.Tick();
  }
  return flNormal;
}

Flow RepeatS::Exec(Ctx& c) {
  do {
    Flow f = Body->Exec(c);
    if (f == flBreak) break;
    if (f == flExit) return f;
    // Reached for each flow except break and exit, so the condition is still tested after them.
    // The loop ends when Cond becomes true, the reverse of WhileS.
    c.Tick();
  } while (!Cond->EvalInt(c));
  return flNormal;
}

Flow ForS::Exec(Ctx& c) {
  int64_t a = From->EvalInt(c), b = To->EvalInt(c);
  if (Down ? a < b : a > b) return flNormal;
  for (int64_t i = a;; Down ? --i : ++i) {
    // The address is asked for anew each round, as the variable may be any addressable expression,
    // whereas ForLocalS keeps one pointer to its slot. Counting and the test on equality work as
    // they do there.
    Var->Addr(c)->Int = Truncate(K, i);
    Flow f = Body->Exec(c);
    if (f == flBreak) break;
    if (f == flExit) return f;
    if (i == b) break;
    c.Tick();
  }
  return flNormal;
}

Flow FlowS::Exec(Ctx&) { return F; }

Flow ExitValS::Exec(Ctx& c) {
  // The flow of the assignment is ignored; the statement reports exit in any case.
  SetResult->Exec(c);
  return flExit;
}

Flow CaseIntS::Exec(Ctx& c) {
  int64_t v = Sel->EvalInt(c);
  // Labels are tried in order and the first match wins. Both ends of a label belong to it, and a
  // single value has Lo equal to Hi.
  for (auto& it : Items)
    if (v >= it.Lo && v <= it.Hi) return it.Body->Exec(c);
  return Else ? Else->Exec(c) : flNormal;
}

Flow CaseStrS::Exec(Ctx& c) {
  Value v;
  Sel->Eval(c, v);
  // Refers to the string inside v, so v must outlive the search. A single label compares with Lo
  // alone, a range includes both ends.
  const String& s = StrOf(v);
  for (auto& it : Items)
    if (it.Range ? (s >= it.Lo && s <= it.Hi) : s == it.Lo) return it.Body->Exec(c);
  return Else ? Else->Exec(c) : flNormal;
}

// ---- exceptions ----

Flow TryFinallyS::Exec(Ctx& c) {
  Flow f;
  try {
    f = Body->Exec(c);
  } catch (...) {
    // Runs for each exception, the termination of the script included, and then lets the same
    // exception go on.
    Fin->Exec(c);
    throw;
  }
  Flow g = Fin->Exec(c);
  // A break or exit in the finally part replaces the flow of the body; otherwise the body's flow
  // goes on as if nothing had come between.
  return g != flNormal ? g : f;
}

Flow TryExceptS::Handle(Ctx& c, const Value& obj, bool& handled) {
  handled = true;
  ObjBox* box = ObjOf(obj);
  // The exception is on the Handling stack while a handler runs, which is where a bare raise finds
  // it. The destructor removes it even if the handler itself throws.
  struct TGuard {
    Ctx& C;
    TGuard(Ctx& c, const Value& v) : C(c) { C.Handling.push_back(v); }
    ~TGuard() { C.Handling.pop_back(); }
  } guard(c, obj);
  for (auto& h : Handlers) {
    // The first handler whose class is the exception's class or an ancestor of it wins, so a
    // handler for a base class hides those listed after it.
    if (box->Cls && box->Cls->InheritsFrom(h.Cls)) {
      if (h.Var) *h.Var->Addr(c) = obj;
      return h.Body->Exec(c);
    }
  }
  if (Else) return Else->Exec(c);
  handled = false;
  return flNormal;
}

Flow TryExceptS::Exec(Ctx& c) {
  size_t depth = c.Handling.size();
  int savedDepth = c.Depth;
  Frame* savedFrame = c.CurFrame;
  try {
    return Body->Exec(c);
  } catch (ScriptRaise& r) {
    // The exception may come from calls deeper down that never got to undo their changes.
    // Handling, Depth and CurFrame must be back to the values saved above before a handler touches
    // variables.
    c.Handling.resize(depth);
    c.Depth = savedDepth;
    c.CurFrame = savedFrame;
    bool handled;
    Flow f = Handle(c, r.Obj, handled);
    // Throws the caught object itself on, so the position where it was first raised is kept.
    if (!handled) throw;
    return f;
  } catch (EfsTerminated&) {
    // This clause stands before the one for Exception so that script handlers cannot swallow a
    // stop or a time limit.
    throw;
  } catch (Exception& e) {
    c.Handling.resize(depth);
    c.Depth = savedDepth;
    c.CurFrame = savedFrame;
    // A host exception is wrapped in a script object, with the original kept inside. If no handler
    // takes it, it travels on in script form with the position of this statement.
    Value obj = MakeException(e.ClassName(), e.Message(), std::current_exception());
    bool handled;
    Flow f = Handle(c, obj, handled);
    if (!handled) throw ScriptRaise{obj, Line, Col};
    return f;
  } catch (std::bad_alloc&) {
    c.Handling.resize(depth);
    c.Depth = savedDepth;
    c.CurFrame = savedFrame;
    Value obj = MakeException(u"EOutOfMemory", u"Out of memory", nullptr);
    bool handled;
    Flow f = Handle(c, obj, handled);
    if (!handled) throw ScriptRaise{obj, Line, Col};
    return f;
  }
}

Flow RaiseS::Exec(Ctx& c) {
  if (!E) {
    // Raise without an operand needs a running handler; the last entry of Handling is the
    // innermost one.
    if (c.Handling.empty()) RaiseScript(u"Exception", u"Re-raising an exception only allowed in exception handler", Line, Col);
    throw ScriptRaise{c.Handling.back(), Line, Col};
  }
  Value v;
  E->Eval(c, v);
  if (!v.Counted) NilObjectError(Line, Col);
  ObjBox* box = ObjOf(v);
  // Only a box with exception data can be raised, and nil has been refused just before.
  if (!box->Exc) RaiseScript(u"Exception", u"Only exception objects can be raised", Line, Col);
  throw ScriptRaise{v, Line, Col};
}

// ---- with ----

Flow WithS::Exec(Ctx& c) {
  // Each object is evaluated once and kept in its slot for the whole body. The slots are filled in
  // order, so a later object expression can use an earlier one.
  for (auto& [slot, obj] : Bind) {
    Value v;
    obj->Eval(c, v);
    *slot->Addr(c) = std::move(v);
  }
  return Body->Exec(c);
}

// Leaves the output value untouched and drops the flow of the wrapped statement.
void StmtE::Eval(Ctx& c, Value&) { Wrapped->Exec(c); }

}  // namespace fs
