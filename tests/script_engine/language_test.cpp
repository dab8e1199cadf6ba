// The language: programs cross-checked with Free Pascal, compile errors with their
// positions, run-time errors, and the limits that keep hostile scripts from crashing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "script_test_util.h"

namespace {

// Each fixture program was compiled by fpc; its output is recorded beside it.
TEST(ScriptLanguage, ProgramsPrintWhatFreePascalPrints) {
  for (const char* name : {"divmod", "strfuncs", "exceptions", "casestr", "arrays", "stringlists", "openarrays"}) {
    std::string base = SourceDir() + "/tests/fixtures/script_engine/" + name;
    TScriptRun r = RunScript(ReadFileBytes(base + ".pas"));
    EXPECT_TRUE(r.Compiled) << name << " " << r.ErrorPos << " " << r.Error;
    EXPECT_EQ(r.Error, "") << name;
    EXPECT_EQ(r.Output, ReadFileBytes(base + ".expected")) << name;
  }
}

TEST(ScriptLanguage, CompileErrorsNameLineAndColumnOfTheOffendingToken) {
  struct TCase {
    const char* Source;
    const char* Pos;
    const char* Message;
  } cases[] = {
      {"begin\n  x := 1;\nend.", "2:3", "Undeclared identifier: 'x'"},
      {"var i: Integer;\nbegin\n  i := 1\n  i := 2;\nend.", "4:3", "';' expected but 'i' found"},
      {"var i: Integer;\nbegin\n  i := 'text';\nend.", "3:8", "Incompatible types: 'Integer' and 'String'"},
      {"var s: string;\nbegin\n  s := 5;\nend.", "3:8", "Incompatible types: 'String' and 'Integer'"},
      {"begin\n  WriteMsg('open);\nend.", "2:12", "Unterminated string"},
      {"begin\n  Break;\nend.", "2:3", "BREAK or CONTINUE outside of loop"},
      {"procedure P(a: Integer);\nbegin\nend;\nbegin\n  P;\nend.", "5:3", "Not enough actual parameters for 'P'"},
      {"procedure P(var a: Integer);\nbegin\nend;\nbegin\n  P(1 + 2);\nend.", "5:5", "Variable required"},
      {"var s: string;\nbegin\n  s := 1 + 2;\nend.", "3:8", "Incompatible types: 'String' and 'Integer'"},
      {"const C = 5;\nbegin\n  C := 6;\nend.", "3:3", "Left side cannot be assigned to"},
      {"var i: Integer;\nbegin\n  if i then i := 1;\nend.", "3:6", "Incompatible types: 'Boolean' and 'Integer'"},
      {"begin\n  { never closed\nend.", "2:3", "Unterminated comment"},
      {"var i: Integer;\nbegin\n  i := 1 div 0;\nend.", "3:10", "Division by zero"},
      {"begin\n  WriteMsg('a')\nend", "3:4", "'.' expected but end of file found"},
      {"var a: array[1..3] of Integer;\nbegin\n  a := 5;\nend.", "3:8", "Incompatible types: 'array[1..3] of Integer' and 'Integer'"},
      {"function F: Integer; forward;\nbegin\nend.", "1:10", "Unsatisfied forward or external declaration: 'F'"},
      {"var L: TStringList;\nbegin\n  L.Count := 1;\nend.", "3:5", "Cannot assign to a read-only property"},
      {"var L: TStringList;\nbegin\n  L.Sortd := True;\nend.", "3:5", "Undeclared identifier: 'Sortd'"},
      {"var L: TStringList;\nbegin\n  L.Clear := 1;\nend.", "3:5", "Left side cannot be assigned to"},
  };
  for (const auto& c : cases) {
    TScriptRun r = RunScript(c.Source);
    EXPECT_FALSE(r.Compiled) << c.Source;
    EXPECT_EQ(r.ErrorPos, c.Pos) << c.Source;
    EXPECT_EQ(r.Error, c.Message) << c.Source;
  }
}

TEST(ScriptLanguage, RunTimeErrorsLeaveWithClassMessageAndPosition) {
  struct TCase {
    const char* Source;
    const char* Error;
    const char* Pos;
  } cases[] = {
      {"var a, b: Integer;\nbegin\n  b := 0;\n  a := 5 mod b;\nend.", "EDivByZero: Division by zero", "4:10"},
      {"var s: string;\nbegin\n  s := 'ab';\n  WriteMsg(s[3]);\nend.", "ERangeError: Range check error", "4:13"},
      {"var a: array of Integer;\nbegin\n  SetLength(a, 2);\n  a[2] := 1;\nend.", "ERangeError: Range check error", "4:4"},
      {"begin\n  raise Exception.Create('mine');\nend.", "Exception: mine", "2:3"},
      {"var L: TStringList;\nbegin\n  L.Add('x');\nend.", "EAccessViolation: Access violation: the object is nil", "3:5"},
      {"var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.Free;\n  L.Add('x');\nend.",
       "EInvalidPointer: Invalid pointer operation: the object was freed", "5:5"},
      {"var v: Variant;\n    i: Integer;\nbegin\n  v := 'abc';\n  i := v;\nend.",
       "EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Integer)", "5:8"},
      {"procedure P(var a: array of Integer);\nbegin\n  SetLength(a, 5);\nend;\n"
       "var s: array[1..3] of Integer;\nbegin\n  P(s);\nend.",
       "EInvalidOperation: The length of a static array cannot change", "3:12"},
  };
  for (const auto& c : cases) {
    TScriptRun r = RunScript(c.Source);
    ASSERT_TRUE(r.Compiled) << c.Source << " " << r.Error;
    EXPECT_EQ(r.Error, c.Error) << c.Source;
    EXPECT_EQ(r.ErrorPos, c.Pos) << c.Source;
  }
}

TEST(ScriptLanguage, EndlessRecursionStopsWithAClearError) {
  TfsScript limited(&fsGlobalUnit());
  limited.MaxCallDepth = 5000;
  TScriptRun r = RunScript(limited, "procedure P(n: Integer);\nbegin\n  P(n + 1);\nend;\nbegin\n  P(0);\nend.");
  EXPECT_EQ(r.Error, "EStackOverflow: Stack overflow: more than 5000 nested calls");
  // with the default limits too, and a script can catch it and go on
  r = RunScript(
      "function D(n: Integer): Integer;\nbegin\n  Result := D(n + 1);\nend;\n"
      "begin\n  try\n    D(0);\n  except\n    on E: EStackOverflow do WriteMsg('caught');\n  end;\nend.");
  EXPECT_EQ(r.Output, "caught\n");
}

TEST(ScriptLanguage, DeepRecursionGoesFarBeyondTheHostThreadsStack) {
  // Fifty thousand nested calls: more than a native program gets from a 1 MB stack, and
  // more than the 8 MB stack of the thread the test runs on would hold. Ackermann(2, n)
  // nests 2n + 3 calls.
  const std::string program =
      "function Depth(n: Integer): Integer;\nbegin\n"
      "  if n = 0 then Result := 0 else Result := Depth(n - 1) + 1;\nend;\n"
      "function Ack(m, n: Integer): Integer;\nbegin\n"
      "  if m = 0 then Result := n + 1\n  else if n = 0 then Result := Ack(m - 1, 1)\n"
      "  else Result := Ack(m - 1, Ack(m, n - 1));\nend;\n"
      "begin\n  WriteMsg(IntToStr(Depth(50000)) + ' ' + IntToStr(Ack(2, 600)));\nend.";
  TScriptRun r = RunScript(program);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, "50000 1203\n");
  // the same from a thread of the host's
  TScriptRun t;
  std::thread worker([&] { t = RunScript(program); });
  worker.join();
  EXPECT_EQ(t.Output, "50000 1203\n");
}

TEST(ScriptLanguage, RecursionThroughDeepExpressionsStopsBeforeTheNativeStackEnds) {
  std::string expr = "F(n + 1)";
  for (int i = 0; i < 100; ++i) expr = "(1 + " + expr + ")";
  TfsScript script(&fsGlobalUnit());
  script.MaxNativeStack = 8 * 1024 * 1024;
  TScriptRun r = RunScript(script, "function F(n: Integer): Integer;\nbegin\n  Result := " + expr +
                                       ";\nend;\nbegin\n  F(0);\nend.");
  EXPECT_EQ(r.Error, "EStackOverflow: Stack overflow: the calls are nested too deeply");
}

TEST(ScriptLanguage, HugeStringsAndArraysFailInsteadOfExhaustingMemory) {
  TfsScript script(&fsGlobalUnit());
  script.MaxStringLength = 1000;
  TScriptRun r = RunScript(script, "var s: string;\nbegin\n  s := 'x';\n  while True do\n    s := s + s;\nend.");
  EXPECT_EQ(r.Error, "EOutOfMemory: Out of memory: a string of 1024 characters exceeds the limit of 1000");
  r = RunScript("var a: array of Integer;\nbegin\n  SetLength(a, 2000000000);\nend.");
  EXPECT_EQ(r.Error.substr(0, 40), "EOutOfMemory: Out of memory: an array of");
  r = RunScript("begin\n  WriteMsg(StringOfChar('x', 1000000000));\nend.");
  EXPECT_EQ(r.Error.substr(0, 41), "EOutOfMemory: Out of memory: a string of ");
}

TEST(ScriptLanguage, DeepNestingIsACompileErrorNotACrash) {
  std::string deep = "var i: Integer;\nbegin\n  i := " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";\nend.";
  TScriptRun r = RunScript(deep);
  EXPECT_FALSE(r.Compiled);
  EXPECT_EQ(r.Error, "Nesting too deep");
  std::string blocks = "begin\n";
  for (int i = 0; i < 5000; ++i) blocks += "begin ";
  TScriptRun b = RunScript(blocks);
  EXPECT_FALSE(b.Compiled);
  EXPECT_EQ(b.Error, "Nesting too deep");
}

TEST(ScriptLanguage, HostStopsAnEndlessLoop) {
  // Terminate from another thread; a try..except in the loop cannot swallow the stop.
  TfsScript script(&fsGlobalUnit());
  script.Lines.SetText(u"var i: Integer;\nbegin\n  while True do\n    try\n      Inc(i);\n    except\n      i := 0;\n    end;\nend.");
  ASSERT_TRUE(script.Compile());
  std::thread stopper([&script] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    script.Terminate();
  });
  EXPECT_THROW(script.Execute(), EfsTerminated);
  stopper.join();
  // or by a time limit
  TfsScript limited(&fsGlobalUnit());
  limited.TimeLimitMs = 50;
  TScriptRun r = RunScript(limited, "begin\n  repeat\n  until False;\nend.");
  EXPECT_EQ(r.Error, "EfsTerminated: Script terminated: time limit exceeded");
}

TEST(ScriptLanguage, VariantsFollowNullRules) {
  TScriptRun r = RunScript(
      "var v, w: Variant;\n    s: string;\nbegin\n"
      "  v := Null;\n  w := 5;\n"
      "  if VarIsNull(v) then WriteMsg('null');\n"
      "  if VarIsNull(v + 1) then WriteMsg('null propagates');\n"
      "  WriteMsg(VarToStr(w * 2 + 1));\n"
      "  v := 'ab';\n  s := v + 'c';\n  WriteMsg(s);\n"
      "  if w > 3 then WriteMsg('compares');\n"
      "  WriteMsg('[' + VarToStr(Null) + ']');\n"
      "end.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, "null\nnull propagates\n11\nabc\ncompares\n[]\n");
}

TEST(ScriptLanguage, StringListsAndWith) {
  TScriptRun r = RunScript(
      "var L: TStringList;\n    i: Integer;\nbegin\n"
      "  L := TStringList.Create;\n  try\n"
      "    L.Add('b=2');\n    L.Add('a=1');\n    L.Sort;\n"
      "    with L do begin Add('c=3'); WriteMsg(IntToStr(Count)); end;\n"
      "    for i := 0 to L.Count - 1 do WriteMsg(L[i]);\n"
      "    L[0] := 'z=26';\n    WriteMsg(L.Values['z'] + L.Names[1]);\n"
      "    L.Values['b'] := '22';\n    WriteMsg(L.Strings[1]);\n"
      "    WriteMsg(IntToStr(L.IndexOf('C=3')));\n"
      "  finally\n    L.Free;\n  end;\nend.");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, "3\na=1\nb=2\nc=3\n26b\nb=22\n2\n");
}

TEST(ScriptLanguage, AppendingBuildsTheStringAndLeavesItsCopiesAlone) {
  struct TCase {
    const char* Body;  // statements over s, t: string; c: Char; i: Integer
    const char* Output;
  } cases[] = {
      {"for i := 1 to 5 do s := s + IntToStr(i) + ',';", "1,2,3,4,5,"},
      {"c := 'x'; s := 'a'; s := s + c + 'y' + c + #33;", "axyx!"},
      {"s := 'ab'; t := s; s := s + 'c'; s := s + t;", "abcab|ab"},
      {"s := 'ab'; s := s + s + s;", "ababab"},
      {"s := 'q'; s := s + '';", "q"},
      {"s := 'a'; s := s + Grow(s);", "ab"},  // the left operand is read before Grow changes s
      {"s := 'x'; Add(s, 'y'); Add(s, 'z');", "xyz"},
      {"s := Built(3);", "...!"},
  };
  for (const auto& c : cases) {
    std::string program =
        "var s, t: string;\n    c: Char;\n    i: Integer;\n"
        "function Grow(var v: string): string; begin v := v + 'changed'; Result := 'b'; end;\n"
        "procedure Add(var v: string; const x: string); begin v := v + x; end;\n"
        "function Built(n: Integer): string; var k: Integer;\n"
        "begin for k := 1 to n do Result := Result + '.'; Result := Result + '!'; end;\n"
        "begin\n  " +
        std::string(c.Body) + "\n  if t <> '' then s := s + '|' + t;\n  WriteMsg(s);\nend.";
    TScriptRun r = RunScript(program);
    EXPECT_EQ(r.Error, "") << c.Body;
    EXPECT_EQ(r.Output, std::string(c.Output) + "\n") << c.Body;
  }
}

TEST(ScriptLanguage, OperandsAreEvaluatedLeftToRight) {
  // Each operand logs its letter; every operator must log "ab".
  const char* cases[] = {
      "I('a', 1) + I('b', 2)",   "I('a', 1) - I('b', 2)",      "I('a', 1) * I('b', 2)",
      "I('a', 7) div I('b', 2)", "I('a', 7) mod I('b', 2)",    "I('a', 7) and I('b', 2)",
      "I('a', 7) or I('b', 2)",  "I('a', 7) xor I('b', 2)",    "I('a', 7) shl I('b', 2)",
      "I('a', 1) = I('b', 2)",   "I('a', 1) < I('b', 2)",      "I('a', 1) >= I('b', 2)",
      "B('a') xor B('b')",       "F('a') + F('b')",            "F('a') / F('b')",
      "F('a') < F('b')",         "S('a') + S('b')",            "S('a') < S('b')",
      "V('a') + V('b')",         "V('a') = V('b')",
  };
  std::string program =
      "var log: string;\n"
      "function I(c: Char; v: Integer): Integer; begin log := log + c; Result := v; end;\n"
      "function B(c: Char): Boolean; begin log := log + c; Result := True; end;\n"
      "function F(c: Char): Double; begin log := log + c; Result := 2; end;\n"
      "function S(c: Char): string; begin log := log + c; Result := c; end;\n"
      "function V(c: Char): Variant; begin log := log + c; Result := 3; end;\n"
      "procedure Show(x: Variant); begin WriteMsg(log); log := ''; end;\n"
      "begin\n";
  std::string expected;
  for (const char* c : cases) {
    program += std::string("  Show(") + c + ");\n";
    expected += "ab\n";
  }
  TScriptRun r = RunScript(program + "end.");
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Output, expected);
  // A variable on the left is read before a call on the right changes it.
  r = RunScript(
      "var x: Integer;\n"
      "function Bump(var v: Integer): Integer; begin Inc(v, 10); Result := 1; end;\n"
      "procedure Local; var y: Integer; begin y := 5; WriteMsg(IntToStr(y + Bump(y))); end;\n"
      "begin\n  x := 5;\n  WriteMsg(IntToStr(x + Bump(x)));\n  Local;\nend.");
  EXPECT_EQ(r.Output, "6\n6\n");
}

}  // namespace
