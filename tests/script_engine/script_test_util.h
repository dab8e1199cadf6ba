// Helpers of the script engine tests: run a program text and collect its WriteMsg lines.
#pragma once

#include <string>
#include <vector>

#include "script_engine/fs_script.h"
#include "tests/support/build_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

struct TScriptRun {
  bool Compiled = false;
  std::string Output;     // WriteMsg lines, each followed by "\n"
  std::string ErrorPos;   // compile or run-time error position
  std::string Error;      // compile error message, or "Class: message" of a run-time error
};

// Compiles and runs source on script (WriteMsg added to it).
inline TScriptRun RunScript(TfsScript& script, const std::string& source) {
  TScriptRun r;
  script.AddMethod(u"procedure WriteMsg(Msg: string)", [&r](TfsCall& c) { r.Output += U8(c.Args[0].AsString()) + "\n"; });
  script.Lines.SetText(Utf8ToString(source));
  r.Compiled = script.Compile();
  if (!r.Compiled) {
    r.ErrorPos = U8(script.ErrorPos);
    r.Error = U8(script.ErrorMsg);
    return r;
  }
  try {
    script.Execute();
  } catch (Exception& e) {
    r.ErrorPos = U8(script.ErrorPos);
    r.Error = U8(e.ClassName()) + ": " + U8(e.Message());
  }
  return r;
}

inline TScriptRun RunScript(const std::string& source) {
  TfsScript script(&fsGlobalUnit());
  return RunScript(script, source);
}

