// The host interface: functions from textual declarations arriving at one handler,
// classes with properties and methods, global objects and variables, exceptions both
// ways, and Clear keeping the parent library's registrations.
#include <gtest/gtest.h>

#include "script_test_util.h"

namespace {

struct TCallLog {
  std::vector<std::string> Lines;
  void operator()(const TfsCall& c) {
    std::string s = U8(c.Name) + "(";
    for (size_t i = 0; i < c.Args.size(); ++i) {
      if (i) s += ",";
      const Variant& v = c.Args[i];
      if (v.VarType() == varArray) {
        s += "[";
        for (size_t k = 0; k < v.AsArray().size(); ++k) s += (k ? " " : "") + U8(VarToStr(v.AsArray()[k]));
        s += "]";
      } else {
        s += U8(VarToStr(v));
      }
    }
    Lines.push_back(s + ")");
  }
};

TEST(ScriptHost, DeclaredFunctionsArriveAtOneHandler) {
  TfsScript lib;
  TfsScript script(&lib);
  TCallLog log;
  TfsCallHandler handler = [&log](TfsCall& c) {
    log(c);
    if (c.Name == u"BUMP") c.Args[0] = c.Args[0].AsInteger() + 1;  // a var parameter
    if (c.Name == u"JOINED") c.Result = String(u"r");
  };
  lib.AddMethod(u"procedure Bump(var a: Integer; Step: Integer = 1)", handler);
  lib.AddMethod(u"function Joined(const S: string; Sep: string = '-'; Flag: Boolean = True): string", handler);
  lib.AddMethod(u"procedure Params(SQL: string; Args: array)", handler);
  lib.AddMethod(u"procedure Names(a: array of string)", handler);
  lib.AddMethod(u"procedure Delims(Num: Integer; WordDelims: set of char)", handler);
  lib.AddMethod(u"procedure Typed(Kind: TUnregisteredType; D: TDateTime)", handler);
  TScriptRun r = RunScript(script,
                           "var i: Integer;\nbegin\n  i := 5;\n  Bump(i);\n  Bump(i, 10);\n  WriteMsg(IntToStr(i));\n"
                           "  WriteMsg(Joined('x') + Joined('y', '+', False));\n"
                           "  Params('sql', [1, 'two', True]);\n  Params('none', []);\n"
                           "  Names(['a', 'b']);\n  Delims(2, [' ', ',', 'a'..'c']);\n  Typed(3, 0);\nend.");
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, "7\nrr\n");
  std::vector<std::string> expected = {"BUMP(5,1)",       "BUMP(6,10)",          "JOINED(x,-,True)", "JOINED(y,+,False)",
                                       "PARAMS(sql,[1 two True])", "PARAMS(none,[])", "NAMES([a b])",
                                       "DELIMS(2,[  , a b c])", "TYPED(3,30.12.1899)"};
  EXPECT_EQ(log.Lines, expected);
}

TEST(ScriptHost, BadDeclarationIsRefused) {
  TfsScript s;
  EXPECT_THROW(s.AddMethod(u"function (a: Integer)", [](TfsCall&) {}), Exception);
}

TEST(ScriptHost, HandlerExceptionsTravelIntoTheScriptAndOutUnchanged) {
  TfsScript script(&fsGlobalUnit());
  script.AddMethod(u"function Parse(s: string): Integer", [](TfsCall& c) { c.Result = StrToInt(c.Args[0].AsString()); });
  TScriptRun r = RunScript(script,
                           "begin\n  try\n    Parse('x1');\n  except\n"
                           "    on E: EConvertError do WriteMsg(E.ClassName + '|' + E.Message);\n  end;\nend.");
  EXPECT_EQ(r.Output, "EConvertError|'x1' is not a valid integer value\n");
  // not caught: the host's own exception object leaves Execute
  TfsScript other(&fsGlobalUnit());
  other.AddMethod(u"procedure Fail", [](TfsCall&) { throw EListError(u"List index out of bounds (7)"); });
  other.Lines.SetText(u"begin\n  WriteMsg('x');\n  Fail;\nend.");
  other.AddMethod(u"procedure WriteMsg(Msg: string)", [](TfsCall&) {});
  ASSERT_TRUE(other.Compile());
  try {
    other.Execute();
    FAIL() << "no exception";
  } catch (EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (7)");
    EXPECT_EQ(other.ErrorPos, u"3:3");
  }
  // raise; inside a handler keeps the original class
  TfsScript third(&fsGlobalUnit());
  third.AddMethod(u"procedure Fail", [](TfsCall&) { throw EConvertError(u"bad"); });
  third.Lines.SetText(u"begin\n  try\n    Fail;\n  except\n    raise;\n  end;\nend.");
  ASSERT_TRUE(third.Compile());
  EXPECT_THROW(third.Execute(), EConvertError);
}

// A host class as the database bindings register them.
struct TRow {
  String Name = u"first";
  int Fields[3] = {10, 20, 30};
  bool Freed = false;
};

TEST(ScriptHost, ClassesWithPropertiesMethodsAndConstructors) {
  TfsScript lib;
  static int destroyed = 0;
  destroyed = 0;
  TfsClass* base = lib.AddClass(u"TBase", u"TComponent");
  base->AddProperty(u"Name", u"string", [](TfsCall& c) { c.Result = static_cast<TRow*>(c.Instance)->Name; },
                    [](TfsCall& c) { static_cast<TRow*>(c.Instance)->Name = c.Args[0].AsString(); });
  base->AddProperty(u"Size", u"Integer", [](TfsCall& c) { c.Result = 3; });
  TfsClass* row = lib.AddClass(u"TRow", u"TBase");
  row->AddIndexProperty(u"Fields", u"Integer", u"Integer",
                        [](TfsCall& c) {
                          int i = c.Args[0].AsInteger();
                          if (i < 0 || i > 2) throw EListError(Format(u"List index out of bounds (%d)", {i}));
                          c.Result = static_cast<TRow*>(c.Instance)->Fields[i];
                        },
                        [](TfsCall& c) { static_cast<TRow*>(c.Instance)->Fields[c.Args[0].AsInteger()] = c.Args[1].AsInteger(); },
                        true);
  row->AddMethod(u"function Describe(Prefix: string; List: TStrings): string", [](TfsCall& c) {
    auto* list = static_cast<TStringList*>(c.ArgObjects[1]);
    if (list) list->Add(c.Args[0].AsString());
    c.Result = c.Args[0].AsString() + static_cast<TRow*>(c.Instance)->Name;
  });
  row->AddMethod(u"function Clone: TRow", [row](TfsCall& c) {
    c.SetResultObject(c.Instance, row);
  });
  row->AddConstructor(u"constructor Create(AName: string)", [row](TfsCall& c) {
    auto* r = new TRow();
    r->Name = c.Args[0].AsString();
    c.SetResultObject(r, row);
  });
  row->SetDestructor([](void* p) {
    ++destroyed;
    delete static_cast<TRow*>(p);
  });
  TRow global;
  lib.AddObject(u"dataset", &global, row);
  TfsScript script(&lib);
  TScriptRun r = RunScript(script,
                           "var R: TRow;\n    L: TStringList;\nbegin\n"
                           "  WriteMsg(dataset.Name + IntToStr(dataset.Size) + IntToStr(dataset[1] + dataset.Fields[2]));\n"
                           "  dataset.Name := 'renamed';\n  dataset[0] := 7;\n"
                           "  L := TStringList.Create;\n"
                           "  WriteMsg(dataset.Describe('p:', L) + ' ' + L.Text);\n"
                           "  R := TRow.Create('own');\n  WriteMsg(R.Clone.Name);\n"
                           "  with R do begin Name := Name + '!'; WriteMsg(Name); end;\n"
                           "  WriteMsg(R.ClassName + ' ' + BoolToStr(R is TBase, True));\n"
                           "  R.Free;\n  L.Free;\n"
                           "  try\n    WriteMsg(IntToStr(dataset[5]));\n  except\n    on E: EListError do WriteMsg(E.Message);\n  end;\n"
                           "end.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, "first350\np:renamed p:\r\n\nown\nown!\nTRow True\nList index out of bounds (5)\n");
  EXPECT_EQ(global.Name, u"renamed");
  EXPECT_EQ(global.Fields[0], 7);
  EXPECT_EQ(destroyed, 1);

  TScriptRun ro = RunScript(script, "begin\n  dataset.Size := 4;\nend.");
  EXPECT_EQ(ro.Error, "Cannot assign to a read-only property");
  EXPECT_EQ(ro.ErrorPos, "2:11");
}

TEST(ScriptHost, ASortedListAHostFillsInPlaceStaysSorted) {
  TfsScript script(&fsGlobalUnit());
  script.AddMethod(u"procedure Fill(List: TStrings)", [](TfsCall& c) {
    auto* list = static_cast<TStringList*>(c.ArgObjects[0]);
    for (const char16_t* s : {u"pear", u"apple", u"fig"}) list->Add(s);
  });
  TScriptRun r = RunScript(script,
                           "var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.Sorted := True;\n"
                           "  Fill(L);\n  WriteMsg(L.CommaText + ' ' + IntToStr(L.IndexOf('fig')));\n  L.Free;\nend.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, "apple,fig,pear 1\n");
}

TEST(ScriptHost, ObjectsTheScriptForgetsToFreeAreReleased) {
  TfsScript lib;
  static int destroyed = 0;
  destroyed = 0;
  TfsClass* k = lib.AddClass(u"TThing", u"");
  k->AddConstructor(u"constructor Create", [k](TfsCall& c) { c.SetResultObject(new int(1), k); });
  k->SetDestructor([](void* p) {
    ++destroyed;
    delete static_cast<int*>(p);
  });
  TfsScript script(&lib);
  TScriptRun r = RunScript(script, "var T: TThing;\nbegin\n  T := TThing.Create;\n  T := TThing.Create;\nend.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(destroyed, 2);
}

TEST(ScriptHost, VariablesAndClearKeepingTheParentLibrary) {
  TfsScript lib;
  lib.AddMethod(u"function Twice(a: Integer): Integer", [](TfsCall& c) { c.Result = c.Args[0].AsInteger() * 2; });
  TfsScript script(&lib);
  script.AddVariable(u"Counter", u"Integer", 5);
  script.AddConst(u"Limit", u"Integer", 100);
  TScriptRun r = RunScript(script, "begin\n  Counter := Twice(Counter) + Limit;\nend.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(script.GetVariable(u"Counter").AsInteger(), 110);
  script.Clear();
  TScriptRun after = RunScript(script, "begin\n  WriteMsg(IntToStr(Twice(21)));\n  Counter := 1;\nend.");
  EXPECT_EQ(after.ErrorPos, "3:3");
  EXPECT_EQ(after.Error, "Undeclared identifier: 'Counter'");
  TScriptRun again = RunScript(script, "begin\n  WriteMsg(IntToStr(Twice(21)));\nend.");
  EXPECT_EQ(again.Output, "42\n");
  EXPECT_TRUE(script.HasFunction(u"twice"));
}

TEST(ScriptHost, EnumerationsAreIntegerConstants) {
  TfsScript lib;
  lib.AddEnum(u"TLockMode", u"lmNone, lmLockImmediate, lmLockDelayed");
  int seen = -1;
  lib.AddMethod(u"procedure Lock(Mode: TLockMode)", [&seen](TfsCall& c) { seen = c.Args[0].AsInteger(); });
  TfsScript script(&lib);
  TScriptRun r = RunScript(script, "var m: TLockMode;\nbegin\n  m := lmLockDelayed;\n  Lock(m);\nend.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(seen, 2);
}

}  // namespace
