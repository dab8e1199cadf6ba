// Bodies of the call nodes: script routines (their frames and the depth checks), built-in
// functions, host handlers, and the operations every object has.
#include "platform/stack.h"
#include "script_engine/fs_calls.h"

using namespace platform;

namespace fs {

// ---- script routines and built-ins ----

namespace {

// The rare paths of a call, out of line: a recursing script's native frames stay small.
[[noreturn]] __attribute__((noinline)) void TooManyCalls(Ctx& c, int line, int col) {
  --c.Depth;
  RaiseScript(u"EStackOverflow", Format(u"Stack overflow: more than %d nested calls", {c.MaxDepth}), line, col);
}
[[noreturn]] __attribute__((noinline)) void NativeStackExhausted(Ctx& c, int line, int col) {
  --c.Depth;
  RaiseScript(u"EStackOverflow", u"Stack overflow: the calls are nested too deeply", line, col);
}
__attribute__((noinline)) void InitSlots(Value* s, const Routine& r) {
  for (size_t k = 0; k < r.Tags.size(); ++k) InitSlot(s[k], r.SlotTypes[k]);
}
__attribute__((noinline)) void CopyArrayArg(Ctx& c, Expr* arg, Value& slot) {
  Value v;
  arg->Eval(c, v);
  slot = CloneArray(v);
}
__attribute__((noinline)) void CopyBackArgs(Ctx& c, const std::vector<Expr*>& args, const std::vector<uint8_t>& mode,
                                            Value* temps) {
  for (size_t k = 0; k < args.size(); ++k)
    if (mode[k] == 2)
      if (Value* p = args[k]->Addr(c)) *p = std::move(temps[k]);
}

// Slots of a routine this many or fewer live in the caller's native frame.
constexpr size_t kFrameSlots = 16;

}  // namespace

// The call itself, inlined into both ways in: a recursing script then takes one native
// frame less per level, and the processor predicts more of its returns.
__attribute__((always_inline)) inline void CallScriptE::Invoke(Ctx& c, Value& out) {
  const size_t n = R->Tags.size();
  std::unique_ptr<Value[]> big;
  Value* s;
#ifdef _WIN32
  // A fixed block: Windows' unwinding of a frame that moved its stack pointer by alloca
  // resumed an exception's handler with broken registers (seen under Wine).
  alignas(Value) unsigned char frameSlots[kFrameSlots * sizeof(Value)];
#endif
  if (n <= kFrameSlots) {
    // Exactly the routine's slots on the native stack: deep recursion goes as far as it can.
#ifdef _WIN32
    s = reinterpret_cast<Value*>(frameSlots);
#else
    s = static_cast<Value*>(__builtin_alloca(n * sizeof(Value)));
#endif
    for (size_t k = 0; k < n; ++k) {
      new (&s[k]) Value();
      s[k].Tag = R->Tags[k];
    }
  } else {
    big.reset(new Value[n]);
    s = big.get();
    for (size_t k = 0; k < n; ++k) s[k].Tag = R->Tags[k];
  }
  // Restores the caller's frame and releases the slots on every way out.
  struct TCall {
    Ctx& C;
    Frame* Saved;
    Value* Slots;
    uint32_t Count;
    bool Destroy;
    bool Entered = false;
    ~TCall() {
      if (Entered) {
        C.CurFrame = Saved;
        --C.Depth;
      }
      if (Destroy)
        for (uint32_t k = 0; k < Count; ++k) Slots[k].~Value();
    }
  } call{c, c.CurFrame, s, static_cast<uint32_t>(n), n <= kFrameSlots && !R->Trivial};
  if (R->NeedInit) InitSlots(s, *R);
  std::unique_ptr<Value[]> temps;
  if (CopyBack) temps.reset(new Value[Args.size()]);
  for (size_t k = 0; k < Args.size(); ++k) {
    Value& slot = s[k + 1];
    switch (Mode[k]) {
      case 0:
        if (IntArg[k]) slot.Int = Args[k]->EvalInt(c);
        else Args[k]->Eval(c, slot);
        break;
      case 1:
        slot.Tag = VT::Ref;
        slot.Ref = Args[k]->Addr(c);
        break;
      case 2:
        Args[k]->Eval(c, temps[k]);
        slot.Tag = VT::Ref;
        slot.Ref = &temps[k];
        break;
      default: CopyArrayArg(c, Args[k], slot);
    }
  }
  Frame f{s, nullptr};
  if (Hops >= 0) {
    Frame* o = c.CurFrame;
    for (int h = 0; h < Hops; ++h) o = o->Outer;
    f.Outer = o;
  }
  if (++c.Depth > c.MaxDepth) TooManyCalls(c, Line, Col);
  // Deeply nested expressions make each call costlier: watch the native stack too.
  if (c.StackBase && static_cast<size_t>(c.StackBase - INSTKIT_STACK_POSITION()) > c.StackLimit)
    NativeStackExhausted(c, Line, Col);
  call.Entered = true;
  c.CurFrame = &f;
  c.Tick();
  R->Body->Exec(c);
  c.CurFrame = call.Saved;
  if (CopyBack) CopyBackArgs(c, Args, Mode, temps.get());
  out = std::move(s[0]);
}

void CallScriptE::Eval(Ctx& c, Value& out) { Invoke(c, out); }

int64_t CallScriptE::EvalInt(Ctx& c) {
  Value v;
  Invoke(c, v);
  return v.Int;
}

void CallBuiltinE::Eval(Ctx& c, Value& out) {
  Value a[10];
  const size_t n = Args.size();
  for (size_t k = 0; k < n; ++k) Args[k]->Eval(c, a[k]);
  try {
    Fn(c, a, out);
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
  if (AnyRef)
    for (size_t k = 0; k < n; ++k)
      if (ByRef[k]) {
        if (a[k].Tag == VT::Int && Formal[k]->K == TK::Int) a[k].Int = Truncate(Args[k]->T->IK, a[k].Int);
        if (Value* p = Args[k]->Addr(c)) *p = std::move(a[k]);
      }
}

// ---- host calls ----

void CallHostE::Eval(Ctx& c, Value& out) {
  TfsCall call;
  call.Name = Name;
  call.Script = c.Script;
  Value inst;
  if (Inst) {
    Inst->Eval(c, inst);
    ObjBox* b = ObjOf(inst);
    if (!b) NilObjectError(Line, Col);
    if (b->Freed) RaiseScript(u"EInvalidPointer", u"Invalid pointer operation: the object was freed", Line, Col);
    call.Instance = b->Inst;
    call.Class = b->Cls;
  } else if (CtorClass) {
    call.Class = CtorClass;
  }
  call.Args.reserve(Args.size());
  call.ArgObjects.reserve(Args.size());
  for (const HostArg& a : Args) {
    Value v;
    a.E->Eval(c, v);
    if (a.E->T->K == TK::Obj || a.E->T->K == TK::Nil) {
      ObjBox* b = ObjOf(v);
      call.Args.emplace_back();
      call.ArgObjects.push_back(b && !b->Freed ? b->Inst : nullptr);
    } else {
      try {
        call.Args.push_back(ToVariant(v, a.E->T));
      } catch (...) {
        RethrowAsScript(Line, Col);
      }
      call.ArgObjects.push_back(nullptr);
    }
  }
  try {
    (*H)(call);
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
  for (size_t k = 0; k < Args.size(); ++k) {
    if (!Args[k].ByRef) continue;
    Value v;
    try {
      FromVariant(call.Args[k], Args[k].E->T, v);
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
    if (Value* p = Args[k].E->Addr(c)) *p = std::move(v);
  }
  if (T->K == TK::Void) return;
  if (T->K == TK::Obj) {
    if (!call.ResultObject) {
      out.SetRef(VT::Obj, nullptr);
      return;
    }
    auto* b = new ObjBox();
    b->Inst = call.ResultObject;
    b->Cls = call.ResultClass ? call.ResultClass : CtorClass ? CtorClass : T->Cls;
    b->Owned = CtorClass != nullptr;
    out.SetRef(VT::Obj, b);
    return;
  }
  if (call.Result.IsEmpty() && T->K != TK::Var) {
    InitSlot(out, T);
    if (T->K == TK::Int || T->K == TK::Bool || T->K == TK::Char) out.Int = 0;
    if (T->K == TK::Float) out.Float = 0;
    return;
  }
  try {
    FromVariant(call.Result, T, out);
  } catch (...) {
    RethrowAsScript(Line, Col);
  }
}

void ExcCreateE::Eval(Ctx& c, Value& out) {
  Value m;
  Msg->Eval(c, m);
  String text = StrOf(m);
  if (Args) {
    Value a;
    Args->Eval(c, a);
    try {
      text = FormatArgs(text, a);
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
  }
  out = MakeException(Cls->Name(), text, nullptr);
  ObjOf(out)->Cls = Cls;
}

Flow PropSetS::Exec(Ctx& c) {
  Value v;
  Call->Eval(c, v);
  return flNormal;
}

// ---- every object ----

void FreeE::Eval(Ctx& c, Value&) {
  Value v;
  Obj->Eval(c, v);
  if (ObjBox* b = ObjOf(v)) {
    try {
      b->Destroy();
    } catch (...) {
      RethrowAsScript(Line, Col);
    }
    b->Freed = true;
  }
}

void ClassNameE::Eval(Ctx& c, Value& out) {
  Value v;
  Obj->Eval(c, v);
  ObjBox* b = ObjOf(v);
  if (!b) NilObjectError(Line, Col);
  out = MkStr(b->Exc ? b->Exc->ClassName : b->Cls ? b->Cls->Name() : String(u"TObject"));
}

int64_t IsE::EvalInt(Ctx& c) {
  Value v;
  Obj->Eval(c, v);
  ObjBox* b = ObjOf(v);
  return b && b->Cls && b->Cls->InheritsFrom(Cls);
}

void AsE::Eval(Ctx& c, Value& out) {
  Obj->Eval(c, out);
  ObjBox* b = ObjOf(out);
  if (b && !(b->Cls && b->Cls->InheritsFrom(Cls))) RaiseScript(u"EInvalidCast", u"Invalid class typecast", Line, Col);
}

}  // namespace fs
