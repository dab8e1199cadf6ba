// TfsScript: the Pascal-syntax script engine as hosts see it. A script holds program
// lines, compiles them (first error as "line:column" and a message) and executes them;
// hosts register global objects, variables, functions and classes, either on the script
// itself or on a parent library such as fsGlobalUnit() whose registrations Clear keeps.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "rtl/classes.h"
#include "rtl/sysutils.h"
#include "rtl/variant.h"

class TfsScript;
class TfsClass;
struct TfsProgram;

// One call arriving at a host handler: a global function, a method, a constructor, or a
// property read or write.
struct TfsCall {
  String Name;                  // upper case
  void* Instance = nullptr;     // the object a method or property is called on
  TfsClass* Class = nullptr;    // its registered class
  TfsScript* Script = nullptr;
  // Argument values in declaration order (defaults filled in). Writing to an argument
  // declared "var" or "out" writes it back to the script's variable after the call.
  // "array" and "array of ..." parameters arrive as variant arrays, "set of char" as an
  // array of one-character texts. Index values of a property come first, a written
  // property value last.
  std::vector<Variant> Args;
  // For object arguments: the object (a TStrings argument is the script's TStringList),
  // nullptr for other arguments and nil.
  std::vector<void*> ArgObjects;
  Variant Result;
  // A handler returning an object sets it here (with its class, or nullptr for nil).
  void SetResultObject(void* obj, TfsClass* cls) {
    ResultObject = obj;
    ResultClass = cls;
  }
  void* ResultObject = nullptr;
  TfsClass* ResultClass = nullptr;
};
using TfsCallHandler = std::function<void(TfsCall&)>;

// A class offered to scripts: methods, properties and constructors, each carried out by a
// host handler. Classes are created by TfsScript::AddClass and owned by that script.
class TfsClass {
 public:
  const String& Name() const { return FName; }
  TfsClass* Parent() const { return FParent; }
  bool InheritsFrom(const TfsClass* other) const;

  // "function Foo(a: Integer): string" / "procedure Bar(var L: TStrings)".
  void AddMethod(StringView declaration, TfsCallHandler handler);
  // "constructor Create(AOwner: TObject)": the handler sets the new object with
  // SetResultObject; the script owns it and releases it by Free through the destructor.
  void AddConstructor(StringView declaration, TfsCallHandler handler);
  // A property of type typeName; without a setter it is read-only.
  void AddProperty(StringView name, StringView typeName, TfsCallHandler getter,
                   TfsCallHandler setter = nullptr);
  // An indexed property such as Strings[Index: Integer]: indexTypes lists the index
  // types separated by commas. The default property is reached as Obj[Index].
  void AddIndexProperty(StringView name, StringView indexTypes, StringView typeName,
                        TfsCallHandler getter, TfsCallHandler setter = nullptr,
                        bool isDefault = false);
  // Frees an instance the script owns (made by a constructor) when the script calls Free.
  void SetDestructor(std::function<void(void*)> destructor) { FDestructor = std::move(destructor); }

  // Engine side.
  struct TMember;
  const TMember* FindMember(const String& upperName) const;
  const TMember* DefaultProperty() const;
  const std::function<void(void*)>& Destructor() const;
  TfsScript* Owner() const { return FOwner; }

 private:
  friend class TfsScript;
  TfsClass(TfsScript* owner, String name, TfsClass* parent)
      : FOwner(owner), FName(std::move(name)), FParent(parent) {}
  TfsScript* FOwner;
  String FName;
  TfsClass* FParent;
  std::map<String, std::shared_ptr<TMember>> FMembers;  // upper-case name
  std::shared_ptr<TMember> FDefault;
  std::function<void(void*)> FDestructor;
};

// Raised out of Execute for a script exception that did not come from a host handler
// (raise Exception.Create(...), a run-time error of the engine): its class name is the
// script's.
class EfsScriptError : public Exception {
 public:
  EfsScriptError(String className, String message)
      : Exception(std::move(message)), FClassName(std::move(className)) {}
  const char16_t* ClassName() const override { return FClassName.c_str(); }

 private:
  String FClassName;
};

// Raised out of Execute when the host stopped the script (Terminate, time limit).
RTL_DECLARE_EXCEPTION(EfsTerminated, Exception);

class TfsScript {
 public:
  explicit TfsScript(TfsScript* parent = nullptr);
  ~TfsScript();
  TfsScript(const TfsScript&) = delete;
  TfsScript& operator=(const TfsScript&) = delete;

  // The library whose registrations this script also sees (after its own).
  TfsScript* Parent = nullptr;

  // ---- registration ----
  // Registers a function from its declaration; every call arrives at handler.
  void AddMethod(StringView declaration, TfsCallHandler handler, StringView category = u"",
                 StringView description = u"");
  // A class; parentName "" or an unknown name means TObject.
  TfsClass* AddClass(StringView name, StringView parentName);
  // A global object the script can use by name (not owned by the script).
  void AddObject(StringView name, void* obj, TfsClass* cls);
  // A global variable of a simple type (Integer, String, Boolean, Double, TDateTime,
  // Variant, ...); the host reads it back with GetVariable.
  void AddVariable(StringView name, StringView typeName, const Variant& value);
  void AddConst(StringView name, StringView typeName, const Variant& value);
  // An enumeration: names separated by commas become integer constants 0, 1, 2...
  void AddEnum(StringView typeName, StringView names);
  Variant GetVariable(StringView name) const;
  void SetVariable(StringView name, const Variant& value);

  TfsClass* FindClass(StringView name) const;  // also in the parent and the built-ins
  bool HasFunction(StringView name) const;      // registered here or in the parent

  // ---- program ----
  TStringList Lines;
  // Drops the program, its compiled form and this script's own registrations; the
  // parent's stay.
  void Clear();
  // Compiles Lines; false with ErrorPos ("line:column") and ErrorMsg on the first error.
  bool Compile();
  // Runs the compiled program. A script exception that reaches the top is raised out of
  // here: a host handler's own exception unchanged, others as EfsScriptError. ErrorPos
  // then holds the position of the failing statement.
  void Execute();
  // Compile and Execute; false after a compile error.
  bool Run();

  String ErrorPos;
  String ErrorMsg;

  // ---- limits ----
  // Programs run on a stack of their own that holds MaxNativeStack for nested calls (only
  // what they use takes memory), so the limits do not depend on the host's thread.
  int MaxCallDepth = 100000;                    // nested calls of script routines
  int64_t MaxNativeStack = 256 * 1024 * 1024;   // bytes of native stack nested calls may use
  int64_t MaxStringLength = 64 * 1024 * 1024;  // characters
  int64_t MaxArrayLength = 16 * 1024 * 1024;   // elements
  int64_t TimeLimitMs = 0;         // 0: none
  // Asks a running Execute to stop (from any thread): it raises EfsTerminated.
  void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }

  // Engine side.
  struct TRegistry;
  TRegistry& Registry() { return *FRegistry; }
  const TRegistry& Registry() const { return *FRegistry; }

 private:
  void ExecuteProgram(size_t stackLimit);
  std::unique_ptr<TRegistry> FRegistry;
  std::unique_ptr<TfsProgram> FProgram;
  std::atomic<bool> FTerminated{false};
};

// The engine's global library: register bindings here once; every script whose Parent is
// this library sees them.
TfsScript& fsGlobalUnit();
