// The libraries a program draws on: the registrations of each TfsScript (host functions,
// objects, variables, enumerations, classes and their members) and the standard library.
#pragma once

#include <unordered_map>

#include "script_engine/fs_ast.h"
#include "script_engine/fs_exec.h"

namespace fs {

// Formats Args (an array of variants) by the pattern as Format does.
String FormatArgs(const String& fmt, const Value& args);

using BuiltinFn = void (*)(Ctx& c, Value* args, Value& result);
struct BuiltinDef {
  const char16_t* Decl;
  BuiltinFn Fn;
};
const std::vector<BuiltinDef>& StdBuiltins();
// The built-in classes (TObject, TStrings, TStringList, Exception and the runtime's
// exception classes) live in this library, searched after every other.
TfsScript& BuiltinUnit();
TfsScript* BuiltinUnitIfReady();  // nullptr until the built-ins exist
TfsClass* BuiltinClass(const char16_t* name);

}  // namespace fs

// Registry of one TfsScript: its own registrations.
struct TfsScript::TRegistry {
  struct THostFunc {
    String Name;
    std::shared_ptr<TfsAst> Ast;
    TfsNode* Header = nullptr;
    TfsCallHandler Handler;
  };
  struct THostObject {
    void* Obj;
    TfsClass* Cls;
  };
  struct THostVar {
    String TypeName;
    Variant Value;
    bool IsConst = false;
  };
  std::unordered_map<String, std::shared_ptr<THostFunc>> Funcs;  // upper-case names
  std::unordered_map<String, THostObject> Objects;
  std::unordered_map<String, THostVar> Vars;
  std::unordered_map<String, std::vector<String>> Enums;  // type name -> member names
  std::unordered_map<String, std::unique_ptr<TfsClass>> Classes;
};

struct TfsClass::TMember {
  enum TKind { mkMethod, mkCtor, mkProp, mkIndexProp };
  TKind Kind = mkMethod;
  String Name;
  TfsClass* Owner = nullptr;
  std::shared_ptr<TfsAst> Ast;     // method / constructor header
  TfsNode* Header = nullptr;
  String TypeName;                 // property type
  std::vector<String> IndexTypes;  // indexed property
  TfsCallHandler Handler;          // method, constructor, property getter
  TfsCallHandler Setter;
};
