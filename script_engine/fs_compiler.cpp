// The compiler's frame: the program's declarations, routines and blocks, scopes and slots,
// constant folding; the type checks, expressions, calls and statements live beside it.
#include "script_engine/fs_compiler.h"

namespace fs {

// Compiles program text into executable nodes and the slot tables they run on. Run parses the
// source, handles the declarations in order and compiles the main block last. NewVar reserves
// slots in the current routine or among the globals, Declare enters names in the innermost scope,
// and VarExpr turns a symbol into the node that reaches its slot. Variable initialisers wait in
// FInits until Block places them before the statements. RoutineDecl swaps the compiler's state for
// a fresh one during a body and restores it afterwards.
void TCompiler::Run(StringView source) {
  fsParseProgram(source, FProg.Ast);
  TfsNode* root = FProg.Ast.Root;
  Scope global;
  global.Level = 0;
  FScope = &global;
  Declarations(root->Kids);
  FProg.Main = Block(root->Body);
  // Checked only now because the body of a forward declaration may come anywhere later among the
  // declarations.
  for (auto& r : FProg.Routines)
    if (!r->Body) Fail(r->Line, r->Col, u"Unsatisfied forward or external declaration: '" + r->Name + u"'");
  // Copied last, so that global slots added while the main block compiles are included.
  FProg.GlobalTypes = FGlobalTypes;
}

std::vector<TfsScript*> TCompiler::Libraries() {
  std::vector<TfsScript*> libs;
  for (TfsScript* s = &FScript; s; s = s->Parent) libs.push_back(s);
  libs.push_back(&BuiltinUnit());
  return libs;
}

// Each Type is allocated separately, so its address survives growth of the vector; nodes and
// symbols hold plain pointers to it.
Type* TCompiler::NewType() {
  FProg.Types.push_back(std::make_unique<Type>());
  return FProg.Types.back().get();
}

// Evaluates e at compile time in a context without globals or a frame, so e may depend on
// constants only. An exception from the evaluation becomes a compile error at the given node.
Expr* TCompiler::Fold(Expr* e, const TfsNode* at) {
  if (e->Const) return e;
  Ctx c;
  c.MaxStr = FScript.MaxStringLength;
  Value v;
  try {
    e->Eval(c, v);
  } catch (ScriptRaise& r) {
    Fail(at, ObjOf(r.Obj)->Exc->Message);
  } catch (Exception& x) {
    Fail(at, x.Message());
  }
  ConstE* k = NewExpr<ConstE>(at, e->T, std::move(v));
  return k;
}

Expr* TCompiler::FoldIf(Expr* operand, Expr* e, const TfsNode* at) { return operand->Const ? Fold(e, at) : e; }

Value TCompiler::ConstValue(TfsNode* n, Type* want) {
  Expr* e = Expression(n, want);
  if (want) e = Coerce(e, want, n);
  if (!e->Const) Fail(n, u"Constant expression expected");
  return static_cast<ConstE*>(e)->V;
}

Sym* TCompiler::Find(const String& upper) {
  for (Scope* s = FScope; s; s = s->Up) {
    auto it = s->Names.find(upper);
    if (it != s->Names.end()) return &it->second;
  }
  return nullptr;
}

// Only the innermost scope is checked, so a local may hide an outer name. Names compare in upper
// case: Count and COUNT clash.
void TCompiler::Declare(int line, int col, const String& name, Sym sym) {
  String up = fsUpper(name);
  if (FScope->Names.count(up)) Fail(line, col, u"Identifier redeclared: '" + name + u"'");
  FScope->Names.emplace(up, std::move(sym));
}

Sym TCompiler::NewVar(Type* t) {
  Sym s;
  s.K = Sym::sVar;
  s.T = t;
  s.Level = FScope->Level;
  if (FRoutine) {
    s.Slot = static_cast<int>(FRoutine->SlotTypes.size());
    FRoutine->SlotTypes.push_back(t);
  } else {
    s.Slot = static_cast<int>(FGlobalTypes.size());
    FGlobalTypes.push_back(t);
  }
  return s;
}

// The distance between levels selects the node: code at level 3 reaches a variable of level 1
// through OuterE with 2 steps. A by-reference slot holds a reference, so RefE goes around
// whichever node was chosen.
Expr* TCompiler::VarExpr(const Sym& s, const TfsNode* at) {
  Expr* e;
  int cur = FScope->Level;
  if (s.Level == 0 && FRoutine) e = NewExpr<GlobalE>(at, s.T, s.Slot);
  else if (s.Level == 0) e = NewExpr<LocalE>(at, s.T, s.Slot);  // the main block runs on the globals
  else if (s.Level == cur) e = NewExpr<LocalE>(at, s.T, s.Slot);
  else e = NewExpr<OuterE>(at, s.T, cur - s.Level, s.Slot);
  if (s.ByRef) e = NewExpr<RefE>(at, s.T, e);
  return e;
}

void TCompiler::Declarations(const std::vector<TfsNode*>& decls) {
  for (TfsNode* d : decls) {
    switch (d->Kind) {
      case TfsNK::VarDecl: {
        Type* t = TypeOf(d->TypeRef);
        if (d->Value && d->Names.size() != 1) Fail(d->Value, u"Only one variable can be initialized");
        for (size_t k = 0; k < d->Names.size(); ++k) {
          Sym s = NewVar(t);
          Declare(d->Line, d->NameCols[k], d->Names[k], s);
          // Kept as syntax and compiled by Block, since the assignment has to run at the start of
          // the body.
          if (d->Value) FInits.push_back({s, d->Value, d});
        }
        break;
      }
      case TfsNK::ConstDecl: {
        Sym s;
        s.K = Sym::sConst;
        Type* want = d->TypeRef ? TypeOf(d->TypeRef) : nullptr;
        Expr* e = Expression(d->Value, want);
        if (want) e = Coerce(e, want, d->Value);
        if (!e->Const) Fail(d->Value, u"Constant expression expected");
        s.T = e->T;
        s.CV = static_cast<ConstE*>(e)->V;
        Declare(d->Line, d->Col, d->Name, s);
        break;
      }
      case TfsNK::TypeDecl: {
        Sym s;
        s.K = Sym::sType;
        s.T = TypeOf(d->TypeRef);
        Declare(d->Line, d->Col, d->Name, s);
        break;
      }
      case TfsNK::Routine: RoutineDecl(d); break;
      default: Fail(d, u"Declaration expected");
    }
  }
}

// A group such as "a, b: Integer" becomes two entries sharing one type. A parameter without a type
// is a Variant, and a default stays a syntax node here.
std::vector<ParamInfo> TCompiler::Params(TfsNode* header, bool hostDecl) {
  std::vector<ParamInfo> out;
  for (TfsNode* p : header->Kids) {
    Type* t = p->TypeRef ? TypeOf(p->TypeRef, hostDecl, true) : Std().Var;
    if (p->Value && p->Names.size() != 1) Fail(p->Value, u"Default value allowed for one parameter only");
    for (const String& n : p->Names) {
      ParamInfo pi;
      pi.Name = n;
      pi.Mode = p->Mode;
      pi.T = t;
      pi.Default = p->Value;
      out.push_back(pi);
    }
  }
  return out;
}

void TCompiler::RoutineDecl(TfsNode* d) {
  Routine* r = nullptr;
  // Tests with count first because operator[] would insert an empty symbol for a new name.
  Sym* existing = FScope->Names.count(d->Upper) ? &FScope->Names[d->Upper] : nullptr;
  if (existing && existing->K == Sym::sRoutine && !existing->R->Body) {
    r = existing->R;  // the body of a forward declaration
  } else {
    FProg.Routines.push_back(std::make_unique<Routine>());
    r = FProg.Routines.back().get();
    r->Name = d->Name;
    r->Line = d->Line;
    r->Col = d->Col;
    r->Level = FScope->Level + 1;
    r->Params = Params(d, false);
    r->Result = d->IsFunction ? TypeOf(d->ResultType) : nullptr;
    Sym s;
    s.K = Sym::sRoutine;
    s.R = r;
    // Declared before the body is compiled, so the routine can call itself.
    Declare(d->Line, d->Col, d->Name, s);
  }
  if (d->IsForward) return;  // forward
  Scope sc;
  sc.Up = FScope;
  sc.Level = r->Level;
  sc.R = r;
  Scope* savedScope = FScope;
  Routine* savedRoutine = FRoutine;
  // Outer variables may still have initialisers pending. Left in FInits, they would be taken by
  // this routine's Block instead of the block they belong to.
  auto savedInits = std::move(FInits);
  FInits.clear();
  auto savedWith = std::move(FWith);
  FWith.clear();
  int savedLoop = FLoopDepth;
  FLoopDepth = 0;
  FScope = &sc;
  FRoutine = r;
  r->SlotTypes.clear();
  // Slot 0 is reserved for the result even in a procedure, so parameter k sits in slot k + 1,
  // which the tag loop below relies on.
  r->SlotTypes.push_back(r->Result ? r->Result : Std().Void);
  if (r->Result) {
    Sym res;
    res.K = Sym::sVar;
    res.T = r->Result;
    res.Level = r->Level;
    res.Slot = 0;
    sc.Names.emplace(u"RESULT", res);
  }
  for (const ParamInfo& p : r->Params) {
    Sym s = NewVar(p.T);
    s.ByRef = p.Mode == TfsParamMode::Var || p.Mode == TfsParamMode::Out;
    Declare(d->Line, d->Col, p.Name, s);
  }
  Declarations(d->Decls);
  r->Body = Block(d->Body);
  // Runs after Block because compiling the body can add slots. The Ref tags then replace those of
  // var and out parameters, and Trivial is worked out last, from the final tags.
  for (size_t k = 0; k < r->SlotTypes.size(); ++k) {
    r->Tags.push_back(SlotTag(r->SlotTypes[k]));
    if (r->SlotTypes[k]->K == TK::Arr && !r->SlotTypes[k]->Dyn) r->NeedInit = true;
  }
  for (size_t k = 0; k < r->Params.size(); ++k)
    if (r->Params[k].Mode == TfsParamMode::Var || r->Params[k].Mode == TfsParamMode::Out) r->Tags[k + 1] = VT::Ref;
  r->Trivial = std::none_of(r->Tags.begin(), r->Tags.end(), [](VT t) { return IsCounted(t); });
  FScope = savedScope;
  FRoutine = savedRoutine;
  FInits = std::move(savedInits);
  FWith = std::move(savedWith);
  FLoopDepth = savedLoop;
}

Stmt* TCompiler::Block(TfsNode* n) {
  BlockS* b = NewStmt<BlockS>(n);
  // Takes the list and empties FInits before compiling anything, so that no initialiser is emitted
  // twice.
  auto inits = std::move(FInits);
  FInits.clear();
  for (TInit& i : inits) {
    Expr* v = Coerce(Expression(i.Value, i.S.T), i.S.T, i.Value);
    b->List.push_back(MakeAssign(VarExpr(i.S, i.Decl), v, i.Decl, nullptr));
  }
  for (TfsNode* s : n->Kids) b->List.push_back(Statement(s));
  return b->List.size() == 1 ? b->List[0] : b;  // one statement runs without the block
}

}  // namespace fs

// The compiler is temporary, and what must outlive it is stored in prog. If compilation throws,
// the unfinished program is freed on the way out.
std::unique_ptr<TfsProgram> fsCompile(StringView source, TfsScript& script) {
  auto prog = std::make_unique<TfsProgram>();
  fs::TCompiler c(script, *prog);
  c.Run(source);
  return prog;
}
