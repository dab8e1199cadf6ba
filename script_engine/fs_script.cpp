// TfsScript and TfsClass: registrations, compile and execute.
#include "script_engine/fs_script.h"

#include <algorithm>

#include "platform/stack.h"
#include "script_engine/fs_calls.h"

using namespace platform;

namespace {

std::shared_ptr<TfsAst> ParseDeclaration(StringView declaration, TfsNode*& header) {
  auto ast = std::make_shared<TfsAst>();
  String decl(declaration);
  // "constructor Create(...)" is read as a procedure header; its result is the class.
  String up = fsUpper(Trim(decl));
  if (up.rfind(u"CONSTRUCTOR", 0) == 0) decl = u"procedure" + Trim(decl).substr(11);
  try {
    header = fsParseHeader(decl, *ast);
  } catch (TfsCompileError& e) {
    throw Exception(Format(u"Invalid declaration \"%s\": %d:%d %s", {String(declaration), e.Line, e.Col, e.Message}));
  }
  return ast;
}

}  // namespace

// ---- TfsClass ----

bool TfsClass::InheritsFrom(const TfsClass* other) const {
  for (const TfsClass* k = this; k; k = k->FParent)
    if (k == other) return true;
  return false;
}

const TfsClass::TMember* TfsClass::FindMember(const String& upperName) const {
  for (const TfsClass* k = this; k; k = k->FParent) {
    auto it = k->FMembers.find(upperName);
    if (it != k->FMembers.end()) return it->second.get();
  }
  return nullptr;
}

const TfsClass::TMember* TfsClass::DefaultProperty() const {
  for (const TfsClass* k = this; k; k = k->FParent)
    if (k->FDefault) return k->FDefault.get();
  return nullptr;
}

const std::function<void(void*)>& TfsClass::Destructor() const { return FDestructor; }

void TfsClass::AddMethod(StringView declaration, TfsCallHandler handler) {
  auto m = std::make_shared<TMember>();
  m->Kind = TMember::mkMethod;
  m->Ast = ParseDeclaration(declaration, m->Header);
  m->Name = m->Header->Name;
  m->Owner = this;
  m->Handler = std::move(handler);
  FMembers[m->Header->Upper] = m;
}

void TfsClass::AddConstructor(StringView declaration, TfsCallHandler handler) {
  auto m = std::make_shared<TMember>();
  m->Kind = TMember::mkCtor;
  m->Ast = ParseDeclaration(declaration, m->Header);
  m->Name = m->Header->Name;
  m->Owner = this;
  m->Handler = std::move(handler);
  FMembers[m->Header->Upper] = m;
}

void TfsClass::AddProperty(StringView name, StringView typeName, TfsCallHandler getter, TfsCallHandler setter) {
  auto m = std::make_shared<TMember>();
  m->Kind = TMember::mkProp;
  m->Name = String(name);
  m->Owner = this;
  m->TypeName = String(typeName);
  m->Handler = std::move(getter);
  m->Setter = std::move(setter);
  FMembers[fsUpper(name)] = m;
}

void TfsClass::AddIndexProperty(StringView name, StringView indexTypes, StringView typeName, TfsCallHandler getter,
                                TfsCallHandler setter, bool isDefault) {
  auto m = std::make_shared<TMember>();
  m->Kind = TMember::mkIndexProp;
  m->Name = String(name);
  m->Owner = this;
  m->TypeName = String(typeName);
  String rest(indexTypes);
  for (;;) {
    size_t p = rest.find(u',');
    m->IndexTypes.push_back(Trim(rest.substr(0, p)));
    if (p == String::npos) break;
    rest = rest.substr(p + 1);
  }
  m->Handler = std::move(getter);
  m->Setter = std::move(setter);
  FMembers[fsUpper(name)] = m;
  if (isDefault) FDefault = m;
}

// ---- TfsScript ----

TfsScript::TfsScript(TfsScript* parent) : Parent(parent), FRegistry(std::make_unique<TRegistry>()) {}

TfsScript::~TfsScript() = default;

void TfsScript::AddMethod(StringView declaration, TfsCallHandler handler, StringView, StringView) {
  auto f = std::make_shared<TRegistry::THostFunc>();
  f->Ast = ParseDeclaration(declaration, f->Header);
  f->Name = f->Header->Upper;
  f->Handler = std::move(handler);
  FRegistry->Funcs[f->Name] = f;
}

TfsClass* TfsScript::AddClass(StringView name, StringView parentName) {
  String up = fsUpper(name);
  TfsClass* parent = nullptr;
  if (up != u"TOBJECT") {
    parent = parentName.empty() ? nullptr : FindClass(parentName);
    if (!parent) parent = FindClass(u"TObject");
  }
  auto& slot = FRegistry->Classes[up];
  slot.reset(new TfsClass(this, String(name), parent));
  return slot.get();
}

void TfsScript::AddObject(StringView name, void* obj, TfsClass* cls) {
  if (!cls) cls = FindClass(u"TObject");
  FRegistry->Objects[fsUpper(name)] = TRegistry::THostObject{obj, cls};
}

void TfsScript::AddVariable(StringView name, StringView typeName, const Variant& value) {
  FRegistry->Vars[fsUpper(name)] = TRegistry::THostVar{String(typeName), value, false};
}

void TfsScript::AddConst(StringView name, StringView typeName, const Variant& value) {
  FRegistry->Vars[fsUpper(name)] = TRegistry::THostVar{String(typeName), value, true};
}

void TfsScript::AddEnum(StringView typeName, StringView names) {
  std::vector<String> members;
  String rest(names);
  for (;;) {
    size_t p = rest.find(u',');
    String n = Trim(rest.substr(0, p));
    if (!n.empty()) members.push_back(n);
    if (p == String::npos) break;
    rest = rest.substr(p + 1);
  }
  FRegistry->Enums[fsUpper(typeName)] = std::move(members);
}

Variant TfsScript::GetVariable(StringView name) const {
  String up = fsUpper(name);
  for (const TfsScript* s = this; s; s = s->Parent) {
    auto it = s->FRegistry->Vars.find(up);
    if (it != s->FRegistry->Vars.end()) return it->second.Value;
  }
  return Variant();
}

void TfsScript::SetVariable(StringView name, const Variant& value) {
  String up = fsUpper(name);
  for (TfsScript* s = this; s; s = s->Parent) {
    auto it = s->FRegistry->Vars.find(up);
    if (it != s->FRegistry->Vars.end()) {
      it->second.Value = value;
      return;
    }
  }
}

TfsClass* TfsScript::FindClass(StringView name) const {
  String up = fsUpper(name);
  for (const TfsScript* s = this; s; s = s->Parent) {
    auto it = s->FRegistry->Classes.find(up);
    if (it != s->FRegistry->Classes.end()) return it->second.get();
  }
  TfsScript* builtin = fs::BuiltinUnitIfReady();
  if (builtin == this) return nullptr;
  if (!builtin) builtin = &fs::BuiltinUnit();
  auto it = builtin->FRegistry->Classes.find(up);
  return it == builtin->FRegistry->Classes.end() ? nullptr : it->second.get();
}

bool TfsScript::HasFunction(StringView name) const {
  String up = fsUpper(name);
  for (const TfsScript* s = this; s; s = s->Parent)
    if (s->FRegistry->Funcs.count(up)) return true;
  return false;
}

void TfsScript::Clear() {
  Lines.Clear();
  FProgram.reset();
  FRegistry = std::make_unique<TRegistry>();
  ErrorPos.clear();
  ErrorMsg.clear();
}

bool TfsScript::Compile() {
  FProgram.reset();
  ErrorPos.clear();
  ErrorMsg.clear();
  fs::BuiltinUnit();
  String source;
  for (int i = 0; i < Lines.Count(); ++i) {
    source += Lines[i];
    source += u'\n';
  }
  try {
    FProgram = fsCompile(source, *this);
    return true;
  } catch (TfsCompileError& e) {
    ErrorPos = IntToStr(e.Line) + u":" + IntToStr(e.Col);
    ErrorMsg = e.Message;
  } catch (Exception& e) {
    ErrorPos = u"1:1";
    ErrorMsg = e.Message();
  }
  return false;
}

bool TfsScript::Run() {
  if (!Compile()) return false;
  Execute();
  return true;
}

void TfsScript::Execute() {
  if (!FProgram && !Compile()) throw Exception(ErrorPos + u": " + ErrorMsg);
  ErrorPos.clear();
  ErrorMsg.clear();
  FTerminated.store(false, std::memory_order_relaxed);
  // The program runs on a stack of its own, so that how deep a script may recurse does
  // not depend on the thread the host calls from. The stack holds MaxNativeStack for the
  // script's calls and room above it for the host handlers and library routines the
  // deepest call may still run. Without such a stack, on the host's, with little room.
  const size_t limit = std::min(static_cast<size_t>(std::max<int64_t>(MaxNativeStack, 0)),
                                MaxOwnStack() - fs::kStackHeadroom);
  if (!RunOnOwnStack(limit + fs::kStackHeadroom, [this, limit] { ExecuteProgram(limit); }))
    ExecuteProgram(std::min(limit, fs::kHostStackAllowance));
}

void TfsScript::ExecuteProgram(size_t stackLimit) {
  TfsProgram& p = *FProgram;
  size_t n = p.GlobalTypes.size();
  auto globals = std::make_unique<fs::Value[]>(n);
  for (size_t k = 0; k < n; ++k) fs::InitSlot(globals[k], p.GlobalTypes[k]);
  for (auto& hv : p.HostVars) {
    auto it = hv.Owner->FRegistry->Vars.find(hv.Name);
    if (it != hv.Owner->FRegistry->Vars.end()) fs::FromVariant(it->second.Value, hv.T, globals[hv.Slot]);
  }
  auto copyOut = [&] {
    for (auto& hv : p.HostVars) {
      auto it = hv.Owner->FRegistry->Vars.find(hv.Name);
      if (it != hv.Owner->FRegistry->Vars.end()) it->second.Value = fs::ToVariant(globals[hv.Slot], hv.T);
    }
  };
  fs::Ctx c;
  fs::Frame main{globals.get(), nullptr};
  c.Globals = globals.get();
  c.CurFrame = &main;
  c.StackBase = INSTKIT_STACK_POSITION();
  c.StackLimit = stackLimit;
  c.MaxDepth = MaxCallDepth;
  c.MaxStr = MaxStringLength;
  c.MaxArr = MaxArrayLength;
  c.Budget = 4096;
  c.Script = this;
  if (TimeLimitMs > 0) {
    c.HasDeadline = true;
    c.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeLimitMs);
  }
  try {
    p.Main->Exec(c);
  } catch (fs::ScriptRaise& r) {
    copyOut();
    fs::ExcData* e = fs::ObjOf(r.Obj)->Exc.get();
    ErrorPos = IntToStr(r.Line) + u":" + IntToStr(r.Col);
    ErrorMsg = e->Message;
    if (e->Original) std::rethrow_exception(e->Original);
    throw EfsScriptError(e->ClassName, e->Message);
  } catch (Exception& e) {
    copyOut();
    ErrorMsg = e.Message();
    throw;
  }
  copyOut();
}

TfsScript& fsGlobalUnit() {
  // An object, not a pointer: unloading the library that holds it frees its registrations.
  static TfsScript unit;
  return unit;
}
