// The compiler's own interface, shared by its files: the predeclared types, symbols and
// scopes, and TCompiler, which resolves the syntax tree into executable nodes. Its parts:
// fs_compiler.cpp (declarations, scopes, constants), fs_compile_types.cpp (type checks),
// fs_compile_expr.cpp (operators, sets, indexing), fs_compile_call.cpp (names, calls,
// members), fs_compile_stmt.cpp (statements, assignment), fs_special.cpp (special forms).
#pragma once

#include <deque>
#include <unordered_map>

#include "script_engine/fs_calls.h"

namespace fs {

// ---- types ----

// The predeclared types, shared by every program.
struct TStdTypes {
  Type *Int, *Int64, *Byte, *Word, *Cardinal, *ShortInt, *SmallInt, *Bool, *Char, *Str, *Float, *Date,
      *Var, *Nil, *Void, *ConstArr, *AnyArr;
  std::unordered_map<String, Type*> ByName;  // upper-case names and their aliases

  TStdTypes();

 private:
  std::deque<Type> FStore;
  Type* Make(TK k, const char16_t* name, IntKind ik = IntKind::I64);
};
const TStdTypes& Std();

inline bool IsOrdinal(const Type* t) { return t->K == TK::Int || t->K == TK::Bool || t->K == TK::Char; }
inline bool IsNumeric(const Type* t) { return t->K == TK::Int || t->K == TK::Float; }

// ---- symbols ----

struct Sym {
  enum TKind { sVar, sConst, sType, sRoutine } K;
  Type* T = nullptr;
  int Level = 0;
  int Slot = 0;
  bool ByRef = false;
  Value CV;
  Routine* R = nullptr;
};

struct Scope {
  std::unordered_map<String, Sym> Names;
  Scope* Up = nullptr;
  int Level = 0;
  Routine* R = nullptr;
};

struct TWith {
  Sym Slot;
  TfsClass* Cls;
};

// Routines the compiler turns into nodes of their own (fs_special.cpp).
enum class Special {
  None, Length, High, Low, SetLength, Copy, Inc, Dec, Ord, Chr, Succ, Pred, Abs, Sqr, Min, Max,
  Assigned, Exit, Break, Continue, Delete, Insert, FreeAndNil, Random, Odd, Halt
};
const std::unordered_map<String, Special>& Specials();

// A standard-library function with its parsed header.
struct TBuiltinSig {
  BuiltinFn Fn;
  std::shared_ptr<TfsAst> Ast;
  TfsNode* Header;
};
const std::unordered_map<String, TBuiltinSig>& BuiltinSigs();

// ---- the compiler ----

class TCompiler {
 public:
  TCompiler(TfsScript& script, TfsProgram& prog) : FScript(script), FProg(prog) {}
  void Run(StringView source);

 private:
  TfsScript& FScript;
  TfsProgram& FProg;
  Scope* FScope = nullptr;
  Routine* FRoutine = nullptr;  // the routine being compiled (nullptr: main block)
  std::vector<Type*> FGlobalTypes;
  std::vector<TWith> FWith;
  int FLoopDepth = 0;
  bool FHostArgs = false;  // binding the arguments of a host call
  std::unordered_map<String, int> FHostVarSlots;
  std::unordered_map<const void*, std::vector<ParamInfo>> FSigCache;
  std::unordered_map<const void*, Type*> FResultCache;
  std::unordered_map<TfsClass*, Type*> FClassTypes;
  struct TInit {
    Sym S;
    TfsNode* Value;
    TfsNode* Decl;
  };
  std::vector<TInit> FInits;  // initialisers of the declarations being compiled

  [[noreturn]] void Fail(int line, int col, const String& msg) { throw TfsCompileError{line, col, msg}; }
  [[noreturn]] void Fail(const TfsNode* n, const String& msg) { Fail(n->Line, n->Col, msg); }

  template <class T, class... A>
  T* NewExpr(const TfsNode* at, Type* type, A&&... args) {
    return FProg.Nodes.NewExpr<T>(type, at ? at->Line : 0, at ? at->Col : 0, std::forward<A>(args)...);
  }
  template <class T, class... A>
  T* NewStmt(const TfsNode* at, A&&... args) {
    return FProg.Nodes.NewStmt<T>(at ? at->Line : 0, at ? at->Col : 0, std::forward<A>(args)...);
  }
  Type* NewType();

  // ---- fs_compiler.cpp: libraries, constants, scopes, declarations ----

  // The libraries a name may come from: the script, its parents, the built-ins.
  std::vector<TfsScript*> Libraries();
  Expr* Fold(Expr* e, const TfsNode* at);
  Expr* FoldIf(Expr* operand, Expr* e, const TfsNode* at);
  Value ConstValue(TfsNode* n, Type* want = nullptr);
  Sym* Find(const String& upper);
  void Declare(int line, int col, const String& name, Sym sym);
  Sym NewVar(Type* t);
  Expr* VarExpr(const Sym& s, const TfsNode* at);
  void Declarations(const std::vector<TfsNode*>& decls);
  std::vector<ParamInfo> Params(TfsNode* header, bool hostDecl);
  void RoutineDecl(TfsNode* d);
  // A block with the pending variable initialisers in front.
  Stmt* Block(TfsNode* n);

  // ---- fs_compile_types.cpp: types and their compatibility ----

  Type* LookupTypeName(const String& upper, bool hostDecl);
  Type* ClassType(TfsClass* k);
  Type* ArrayOf(Type* elem);
  Type* TypeOf(TfsNode* n, bool hostDecl = false, bool param = false);
  TfsClass* ClassNamed(TfsNode* n);
  // Where an expression starts: errors about a whole operand point there.
  static const TfsNode* StartOf(const TfsNode* n);
  [[noreturn]] void Incompatible(const TfsNode* at, const Type* a, const Type* b);
  bool ClassCompatible(const Type* from, const Type* to);
  bool SameType(const Type* a, const Type* b);
  // e converted to type to, or a compile error.
  Expr* Coerce(Expr* e, Type* to, const TfsNode* at);
  Expr* Cast(Type* to, TfsNode* arg, const TfsNode* at);

  // ---- fs_compile_expr.cpp: expressions ----

  Expr* Expression(TfsNode* n, Type* want = nullptr);
  Expr* SetExpr(TfsNode* n, Type* want);
  Expr* UnaryExpr(TfsNode* n);
  static bool IsCmp(TfsTok op);
  // Operator nodes made by the run time's factories, at the operator's position.
  Expr* IntOp(const TfsNode* n, Type* t, Expr* a, Expr* b);
  Expr* FloatOp(const TfsNode* n, Type* t, Expr* a, Expr* b);
  Type* IntResult(Type* a, Type* b);
  Expr* BinaryExpr(TfsNode* n);
  Expr* InExpr(TfsNode* n);
  Expr* IndexExpr(TfsNode* n);
  // arr[index]: open array parameters count from 0, and a parameter passed by value is
  // written through a copy of its own.
  ArrIndexE* ArrayElement(const TfsNode* at, Expr* arr, TfsNode* index);
  // A statement wrapped as an expression of no value (built-ins like Inc are statements).
  Expr* StmtExpr(Stmt* s, const TfsNode* at);

  // ---- fs_compile_call.cpp: names, calls, members ----

  // What a name means here: a with-object member, a variable, a constant, a routine, a
  // built-in, a host registration, a class.
  Expr* NameExpr(TfsNode* n, std::vector<TfsNode*> args, const TfsNode* callAt, bool isCall, bool asStmt = false);
  // Arguments matched to parameters: defaults filled in, var parameters checked.
  std::vector<Expr*> BindArgs(const std::vector<ParamInfo>& ps, const std::vector<TfsNode*>& args,
                              const TfsNode* at, const String& name);
  Expr* CallRoutine(Routine* r, const std::vector<TfsNode*>& args, const TfsNode* at);
  Expr* BuiltinCall(const TBuiltinSig& sig, const std::vector<TfsNode*>& args, const TfsNode* at);
  const std::vector<ParamInfo>& Sig(const void* key, TfsNode* header, bool host);
  Type* Result(const void* key, TfsNode* header, bool host);
  CallHostE* HostCall(std::shared_ptr<void> keep, const TfsCallHandler* h, const String& name,
                      const std::vector<ParamInfo>& ps, Type* rt, const std::vector<TfsNode*>& args,
                      const TfsNode* at);
  Expr* HostFunc(const std::shared_ptr<TfsScript::TRegistry::THostFunc>& f, const std::vector<TfsNode*>& args,
                 const TfsNode* at);
  // obj.Name or obj.Name(args) on a class.
  Expr* Member(Expr* obj, TfsClass* cls, const TfsNode* n, const std::vector<TfsNode*>& args, bool isCall,
               std::vector<TfsNode*>* index = nullptr);
  // The property setter call for "target := value".
  CallHostE* PropSetter(Expr* obj, TfsClass* cls, const TfsNode* n, const std::vector<TfsNode*>& idx,
                        TfsNode* value);
  Expr* MemberExpr(TfsNode* n, std::vector<TfsNode*> args, const TfsNode*, bool isCall,
                   std::vector<TfsNode*>* index = nullptr);
  Expr* CallExpr(TfsNode* n, bool asStmt);

  // ---- fs_special.cpp: Length, Inc, SetLength, Exit and the other special forms ----

  Expr* SpecialCall(Special sp, TfsNode* n, const std::vector<TfsNode*>& args, const TfsNode* at, bool asStmt);

  // ---- fs_compile_stmt.cpp: statements and assignment ----

  Stmt* Statement(TfsNode* n);
  Expr* Condition(TfsNode* n);
  Stmt* ForStmt(TfsNode* n);
  Stmt* CaseStmt(TfsNode* n);
  Stmt* TryStmt(TfsNode* n);
  Stmt* WithStmt(TfsNode* n);
  Stmt* AssignStmt(TfsNode* n);
  bool SameVariable(TfsNode* a, Expr* dst, TfsNode* lhs);
  Stmt* MakeAssign(Expr* dst, Expr* src, const TfsNode* at, TfsNode* srcNode);
};

}  // namespace fs
