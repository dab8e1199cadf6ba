// The compiler's names and calls: what an identifier stands for, script routines,
// standard-library functions, host functions, methods, properties and constructors.
#include "script_engine/fs_compiler.h"

namespace fs {

// Parses the declarations of StdBuiltins() on the first call and keeps them in a function-local
// static, so later calls return the same map. Keys are the upper-case names taken from the parsed
// headers. If two declarations share a name, the later one replaces the earlier.
const std::unordered_map<String, TBuiltinSig>& BuiltinSigs() {
  static const std::unordered_map<String, TBuiltinSig> m = [] {
    std::unordered_map<String, TBuiltinSig> r;
    for (const BuiltinDef& d : StdBuiltins()) {
      auto ast = std::make_shared<TfsAst>();
      TfsNode* h = fsParseHeader(d.Decl, *ast);
      // h points into the tree that was filled through *ast, so the shared pointer is stored
      // beside it and keeps the nodes alive as long as the signature.
      r[h->Upper] = TBuiltinSig{d.Fn, ast, h};
    }
    return r;
  }();
  return m;
}


// Resolves an identifier by trying one source after another and returning at the first hit: open
// 'with' objects, the script's own symbols, specials, host registrations, standard functions, type
// names, classes, then True, False and MaxInt. Moving a step changes which declaration hides
// which; a script variable named like a standard function wins because Find() runs before
// BuiltinSigs().
Expr* TCompiler::NameExpr(TfsNode* n, std::vector<TfsNode*> args, const TfsNode* callAt, bool isCall, bool asStmt) {
  const String& up = n->Upper;
  // The test reads w before decrementing it, so the unsigned index runs from size-1 down to 0 and
  // the innermost 'with' is asked first.
  for (size_t w = FWith.size(); w-- > 0;) {
    // Free and ClassName are let through without a registered member because Member() handles both
    // itself. Every object in a 'with' therefore answers to them.
    if (FWith[w].Cls->FindMember(up) || up == u"FREE" || up == u"CLASSNAME")
      return Member(VarExpr(FWith[w].Slot, n), FWith[w].Cls, n, args, isCall);
  }
  if (Sym* s = Find(up)) {
    switch (s->K) {
      case Sym::sVar:
        if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
        return VarExpr(*s, n);
      case Sym::sConst:
        if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
        return NewExpr<ConstE>(n, s->T, s->CV);
      case Sym::sType: {
        // A type cast: Integer(x), Char(65), String(v), TStringList(obj)...
        if (!isCall || args.size() != 1) Fail(n, u"Expression expected");
        return Cast(s->T, args[0], n);
      }
      // callAt is the node of the whole call, so a missing argument is reported there; an
      // undeclared name is reported at n.
      case Sym::sRoutine: return CallRoutine(s->R, args, callAt);
    }
  }
  auto sp = Specials().find(up);
  if (sp != Specials().end()) return SpecialCall(sp->second, n, args, callAt, asStmt);
  // host registrations: this script, then its parents
  for (TfsScript* sc : Libraries()) {
    auto& reg = sc->Registry();
    auto f = reg.Funcs.find(up);
    if (f != reg.Funcs.end()) return HostFunc(f->second, args, callAt);
    auto o = reg.Objects.find(up);
    if (o != reg.Objects.end()) {
      if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
      // A registered object becomes a constant: its instance pointer and class are copied out of
      // the registration while compiling, and the expression is typed by that class so that member
      // access can follow.
      auto* box = new ObjBox();
      box->Inst = o->second.Obj;
      box->Cls = o->second.Cls;
      Value v;
      v.SetRef(VT::Obj, box);
      return NewExpr<ConstE>(n, ClassType(o->second.Cls), v);
    }
    auto v = reg.Vars.find(up);
    if (v != reg.Vars.end()) {
      if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
      Type* t = LookupTypeName(fsUpper(v->second.TypeName), true);
      // A host constant is converted to its declared type now and built into the program. A host
      // variable gets a slot instead, so its value is not fixed at compile time.
      if (v->second.IsConst) {
        Value cv;
        FromVariant(v->second.Value, t, cv);
        return NewExpr<ConstE>(n, t, cv);
      }
      // The first mention of a host variable appends a global slot and records it in
      // FProg.HostVars; later mentions reuse it. With five globals present, the variable gets slot
      // 5, and a second mention finds 5 again without growing FGlobalTypes.
      auto it = FHostVarSlots.find(up);
      int slot;
      if (it == FHostVarSlots.end()) {
        slot = static_cast<int>(FGlobalTypes.size());
        FGlobalTypes.push_back(t);
        FHostVarSlots[up] = slot;
        FProg.HostVars.push_back({slot, sc, up, t});
      } else {
        slot = it->second;
      }
      return NewExpr<GlobalE>(n, t, slot);
    }
    // An enum member compiles to a plain integer equal to its position, so the third name in a
    // list gives 2. The enum's own name plays no part in the lookup.
    for (auto& [ename, members] : reg.Enums)
      for (size_t k = 0; k < members.size(); ++k)
        if (fsUpper(members[k]) == up) {
          if (isCall) Fail(n, u"Not a procedure or function: '" + n->Name + u"'");
          return NewExpr<ConstE>(n, Std().Int, MkInt(static_cast<int64_t>(k)));
        }
  }
  auto b = BuiltinSigs().find(up);
  if (b != BuiltinSigs().end()) return BuiltinCall(b->second, args, callAt);
  // A built-in type name has a meaning here only as a cast with exactly one argument. Otherwise
  // the search goes on and can end as an undeclared identifier.
  auto ty = Std().ByName.find(up);
  if (ty != Std().ByName.end() && isCall && args.size() == 1) return Cast(ty->second, args[0], n);
  if (TfsClass* k = FScript.FindClass(up)) {
    if (isCall && args.size() == 1) return Cast(ClassType(k), args[0], n);
    // A class name that is not a cast yields a constant with an empty value. The class travels in
    // the ClassRef type, which is where MemberExpr() picks it up for calls such as a constructor.
    Type* t = NewType();
    t->K = TK::ClassRef;
    t->Cls = k;
    t->Name = k->Name();
    return NewExpr<ConstE>(n, t, Value());
  }
  // These names are tried last, so a script or host declaration of the same name takes precedence.
  if (up == u"TRUE" || up == u"FALSE") return NewExpr<ConstE>(n, Std().Bool, MkInt(up == u"TRUE"));
  if (up == u"MAXINT") return NewExpr<ConstE>(n, Std().Int, MkInt(INT32_MAX));
  Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
}

// Returns exactly one expression per formal parameter. With three parameters and one argument, the
// second and third must both have defaults, or the call fails. A surplus argument is reported at
// the first one that has no parameter.
std::vector<Expr*> TCompiler::BindArgs(const std::vector<ParamInfo>& ps, const std::vector<TfsNode*>& args,
                                       const TfsNode* at, const String& name) {
  if (args.size() > ps.size()) Fail(args[ps.size()], u"Too many actual parameters");
  std::vector<Expr*> out;
  for (size_t k = 0; k < ps.size(); ++k) {
    const ParamInfo& p = ps[k];
    if (k >= args.size()) {
      if (!p.Default) Fail(at, u"Not enough actual parameters for '" + name + u"'");
      // The default is evaluated in an empty scope, so a name inside it cannot pick up a local of
      // the routine that makes the call. The caller's scope has to be back before the next
      // argument is compiled.
      Scope* saved = FScope;
      Scope empty;
      FScope = &empty;
      Value v = ConstValue(p.Default, p.T);
      FScope = saved;
      out.push_back(NewExpr<ConstE>(at, p.T, v));
      continue;
    }
    TfsNode* a = args[k];
    if (p.Mode == TfsParamMode::Var || p.Mode == TfsParamMode::Out) {
      // A var or out argument is compiled without a target type and is never coerced: a conversion
      // would yield a temporary, and what the callee writes would not reach the variable. Array
      // elements are accepted as well as variables.
      Expr* e = Expression(a);
      if (!e->IsVariable() && !dynamic_cast<ArrIndexE*>(e)) Fail(StartOf(a), u"Variable required");
      // Script routines need the same integer kind on both sides, while with FHostArgs set any
      // integer kind will do, any two types of the same general kind match, and a variant
      // parameter takes a variable of any type.
      bool same = SameType(e->T, p.T) || (p.T->K == TK::Var && FHostArgs) ||
                  (e->T->K == TK::Int && p.T->K == TK::Int && (FHostArgs || e->T->IK == p.T->IK)) ||
                  (FHostArgs && e->T->K == p.T->K) ||
                  (p.T->K == TK::Obj && e->T->K == TK::Obj && ClassCompatible(e->T, p.T)) ||
                  // an open array parameter takes static and dynamic arrays alike
                  (p.T->K == TK::Arr && p.T->Open && !p.T->OfConst && e->T->K == TK::Arr && e->T->Elem &&
                   SameType(e->T->Elem, p.T->Elem));
      if (!same) Fail(StartOf(a), u"Types of actual and formal var parameters must be identical");
      out.push_back(e);
      continue;
    }
    // The formal type goes in as a hint so that literals and bracketed lists take the right form
    // at once; Coerce() then does whatever conversion is left.
    Expr* e = Expression(a, p.T);
    out.push_back(Coerce(e, p.T, a));
  }
  return out;
}

// Binds the arguments and then records for each one how it is to be passed. Mode and IntArg run
// parallel to Args and must keep the same length.
Expr* TCompiler::CallRoutine(Routine* r, const std::vector<TfsNode*>& args, const TfsNode* at) {
  auto* c = NewExpr<CallScriptE>(at, r->Result ? r->Result : Std().Void);
  c->R = r;
  c->Args = BindArgs(r->Params, args, at, r->Name);
  for (size_t k = 0; k < c->Args.size(); ++k) {
    const ParamInfo& p = r->Params[k];
    // Mode 0 passes a value, 1 a reference to a variable, 2 a var argument that is not a plain
    // variable, such as an array element, and 3 a non-dynamic array by value. A single argument of
    // mode 2 sets CopyBack for the whole call.
    uint8_t m = 0;
    if (p.Mode == TfsParamMode::Var || p.Mode == TfsParamMode::Out) {
      m = c->Args[k]->IsVariable() ? 1 : 2;
      if (m == 2) c->CopyBack = true;
    } else if (p.T->K == TK::Arr && !p.T->Dyn) {
      m = 3;
    }
    c->Mode.push_back(m);
    c->IntArg.push_back(m == 0 && (p.T->K == TK::Int || p.T->K == TK::Bool || p.T->K == TK::Char));
  }
  // A level 1 routine gets -1. For a nested one this is the distance from the calling scope to the
  // level that encloses the routine: a level 2 routine called from level 1 gives 1 - 1 = 0, and
  // called from its own level 2 gives 2 - 1 = 1.
  c->Hops = r->Level - 1 == 0 ? -1 : FScope->Level - (r->Level - 1);
  return c;
}

Expr* TCompiler::BuiltinCall(const TBuiltinSig& sig, const std::vector<TfsNode*>& args, const TfsNode* at) {
  // The address of the signature serves as the cache key. That works because the entry lives in
  // the static map of BuiltinSigs(), which does not change once built.
  auto& ps = Sig(&sig, sig.Header, false);
  Type* rt = Result(&sig, sig.Header, false);
  auto* c = NewExpr<CallBuiltinE>(at, rt);
  c->Fn = sig.Fn;
  c->Args = BindArgs(ps, args, at, sig.Header->Name);
  for (size_t k = 0; k < ps.size(); ++k) {
    bool ref = ps[k].Mode == TfsParamMode::Var || ps[k].Mode == TfsParamMode::Out;
    // ByRef and Formal are filled in parameter order, parallel to Args, and AnyRef sums up whether
    // the call has a reference at all.
    c->ByRef.push_back(ref);
    c->Formal.push_back(ps[k].T);
    c->AnyRef = c->AnyRef || ref;
  }
  return c;
}

// Turns a header into parameter descriptions once per key and caches them. Callers hold the
// returned reference while they compile arguments, and a nested call may add entries meanwhile, so
// the cache must be a container whose references survive insertion.
const std::vector<ParamInfo>& TCompiler::Sig(const void* key, TfsNode* header, bool host) {
  auto it = FSigCache.find(key);
  if (it != FSigCache.end()) return it->second;
  Scope* saved = FScope;
  // Parameter types are resolved in an empty scope. The cached result would otherwise depend on
  // which routine happened to make the first call.
  Scope empty;
  FScope = &empty;
  auto ps = Params(header, host);
  FScope = saved;
  return FSigCache[key] = std::move(ps);
}

Type* TCompiler::Result(const void* key, TfsNode* header, bool host) {
  auto it = FResultCache.find(key);
  if (it != FResultCache.end()) return it->second;
  Type* t = header->IsFunction ? TypeOf(header->ResultType, host) : Std().Void;
  return FResultCache[key] = t;
}

CallHostE* TCompiler::HostCall(std::shared_ptr<void> keep, const TfsCallHandler* h, const String& name,
                               const std::vector<ParamInfo>& ps, Type* rt, const std::vector<TfsNode*>& args,
                               const TfsNode* at) {
  auto* c = NewExpr<CallHostE>(at, rt);
  // H is a raw pointer into the registration, so Keep holds on to its owner for as long as the
  // node exists.
  c->Keep = std::move(keep);
  c->H = h;
  c->Name = name;
  FHostArgs = true;
  std::vector<Expr*> bound = BindArgs(ps, args, at, name);
  FHostArgs = false;
  for (size_t k = 0; k < bound.size(); ++k)
    c->Args.push_back({bound[k], ps[k].T, ps[k].Mode == TfsParamMode::Var || ps[k].Mode == TfsParamMode::Out});
  return c;
}

Expr* TCompiler::HostFunc(const std::shared_ptr<TfsScript::TRegistry::THostFunc>& f, const std::vector<TfsNode*>& args,
                          const TfsNode* at) {
  auto& ps = Sig(f.get(), f->Header, true);
  Type* rt = Result(f.get(), f->Header, true);
  return HostCall(f, &f->Handler, f->Name, ps, rt, args, at);
}

// Compiles access to a member of an object or class reference. Free, ClassName and the exception
// constructors are settled before the member table is consulted, so a registered member of the
// same name is not reached through those paths.
Expr* TCompiler::Member(Expr* obj, TfsClass* cls, const TfsNode* n, const std::vector<TfsNode*>& args, bool isCall,
                        std::vector<TfsNode*>* index) {
  const String& up = n->Upper;
  bool classRef = obj->T->K == TK::ClassRef;
  if (!classRef && up == u"FREE") {
    if (!args.empty()) Fail(n, u"Too many actual parameters");
    return NewExpr<FreeE>(n, Std().Void, obj);
  }
  if (!classRef && up == u"CLASSNAME") return NewExpr<ClassNameE>(n, Std().Str, obj);
  TfsClass* exc = BuiltinClass(u"Exception");
  if (classRef && cls->InheritsFrom(exc) && (up == u"CREATE" || up == u"CREATEFMT")) {
    if (up == u"CREATE") {
      if (args.size() != 1) Fail(n, u"Wrong number of parameters for '" + n->Name + u"'");
      return NewExpr<ExcCreateE>(n, ClassType(cls), cls, Coerce(Expression(args[0]), Std().Str, args[0]));
    }
    if (args.size() != 2) Fail(n, u"Wrong number of parameters for '" + n->Name + u"'");
    auto* e = NewExpr<ExcCreateE>(n, ClassType(cls), cls, Coerce(Expression(args[0]), Std().Str, args[0]));
    // CreateFmt takes its second argument as an array of variants; the hint makes a bracketed list
    // compile straight into that form.
    e->Args = Coerce(Expression(args[1], Std().ConstArr), Std().ConstArr, args[1]);
    return e;
  }
  const TfsClass::TMember* m = cls->FindMember(up);
  if (!m) Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
  // Built on an empty owner, this pointer owns nothing. The class and its member table must
  // therefore outlive the compiled call.
  std::shared_ptr<void> keep(std::shared_ptr<void>(), const_cast<TfsClass::TMember*>(m));
  switch (m->Kind) {
    case TfsClass::TMember::mkCtor: {
      if (!classRef) Fail(n, u"Constructors are called on the class: '" + n->Name + u"'");
      auto& ps = Sig(m, m->Header, true);
      CallHostE* c = HostCall(keep, &m->Handler, up, ps, ClassType(cls), args, n);
      // CtorClass marks the call as a construction and carries the class named in the script;
      // there is no Inst, unlike in a method call.
      c->CtorClass = cls;
      return c;
    }
    case TfsClass::TMember::mkMethod: {
      if (classRef) Fail(n, u"Method needs an object: '" + n->Name + u"'");
      auto& ps = Sig(m, m->Header, true);
      Type* rt = Result(m, m->Header, true);
      CallHostE* c = HostCall(keep, &m->Handler, up, ps, rt, args, n);
      c->Inst = obj;
      return c;
    }
    default: {
      if (classRef) Fail(n, u"Property needs an object: '" + n->Name + u"'");
      if (isCall && !args.empty()) Fail(n, u"Not a method: '" + n->Name + u"'");
      // A missing index list counts as an empty one. An indexed property must then receive as many
      // indexes as it declares, and a plain property none.
      std::vector<TfsNode*> idx = index ? *index : std::vector<TfsNode*>{};
      if (m->Kind == TfsClass::TMember::mkIndexProp && idx.size() != m->IndexTypes.size())
        Fail(n, u"Index expected for property '" + n->Name + u"'");
      if (m->Kind == TfsClass::TMember::mkProp && !idx.empty()) Fail(n, u"Property has no index: '" + n->Name + u"'");
      // Indexes are bound like the parameters of a function, so BindArgs() converts each to its
      // declared type.
      std::vector<ParamInfo> ps;
      for (const String& tn : m->IndexTypes) {
        ParamInfo p;
        p.T = LookupTypeName(fsUpper(Trim(tn)), true);
        ps.push_back(p);
      }
      Type* pt = LookupTypeName(fsUpper(m->TypeName), true);
      CallHostE* c = HostCall(keep, &m->Handler, up, ps, pt, idx, n);
      c->Inst = obj;
      return c;
    }
  }
}

// Builds the call that writes a property. A null n selects the class's default property, and
// errors are then reported at the value, since there is no name to point to.
CallHostE* TCompiler::PropSetter(Expr* obj, TfsClass* cls, const TfsNode* n, const std::vector<TfsNode*>& idx,
                                 TfsNode* value) {
  const TfsClass::TMember* m = n ? cls->FindMember(n->Upper) : cls->DefaultProperty();
  if (!m && n) Fail(n, u"Undeclared identifier: '" + n->Name + u"'");
  if (!m || (m->Kind != TfsClass::TMember::mkProp && m->Kind != TfsClass::TMember::mkIndexProp))
    Fail(n ? n : value, u"Left side cannot be assigned to");
  if (!m->Setter) Fail(n ? n : value, u"Cannot assign to a read-only property");
  if (idx.size() != m->IndexTypes.size()) Fail(n ? n : value, u"Index expected for property '" + m->Name + u"'");
  std::vector<ParamInfo> ps;
  for (const String& tn : m->IndexTypes) {
    ParamInfo p;
    p.T = LookupTypeName(fsUpper(Trim(tn)), true);
    ps.push_back(p);
  }
  ParamInfo pv;
  pv.T = LookupTypeName(fsUpper(m->TypeName), true);
  ps.push_back(pv);
  // The new value follows the indexes as the last argument, so Items[2] := x reaches the setter as
  // (2, x). The parameter list above has the same order, and BindArgs() coerces the value to the
  // property's type.
  std::vector<TfsNode*> all = idx;
  all.push_back(value);
  std::shared_ptr<void> keep(std::shared_ptr<void>(), const_cast<TfsClass::TMember*>(m));
  CallHostE* c = HostCall(keep, &m->Setter, fsUpper(m->Name), ps, Std().Void, all, n ? n : value);
  c->Inst = obj;
  return c;
}

Expr* TCompiler::MemberExpr(TfsNode* n, std::vector<TfsNode*> args, const TfsNode*, bool isCall,
                            std::vector<TfsNode*>* index) {
  Expr* base = Expression(n->Base);
  if (base->T->K != TK::Obj && base->T->K != TK::ClassRef) Fail(n, u"Record, object or class type required");
  return Member(base, base->T->Cls, n, args, isCall, index);
}

// Only a bare name receives asStmt, which NameExpr() hands on to the specials.
Expr* TCompiler::CallExpr(TfsNode* n, bool asStmt) {
  TfsNode* f = n->Base;
  if (f->Kind == TfsNK::Name) return NameExpr(f, n->Kids, n, true, asStmt);
  if (f->Kind == TfsNK::Member) return MemberExpr(f, n->Kids, n, true);
  Fail(n, u"Not a procedure or function");
}

}  // namespace fs
