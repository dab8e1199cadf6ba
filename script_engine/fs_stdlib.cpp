// The standard library of scripts: string, conversion, math, date-time and variant
// routines of the Pascal runtime, and the built-in classes (TObject, TStrings,
// TStringList, Exception and the runtime's exception classes).
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "rtl/datetime.h"
#include "script_engine/fs_internal.h"

namespace fs {

// Gives scripts their built-in functions and classes by two separate paths. Functions sit in a
// table that pairs a Pascal declaration with a lambda; StdBuiltins hands the table out, and a
// lambda reads its arguments from a Value array and writes to a result slot. Classes are
// registered in one shared TfsScript unit, which BuiltinUnit fills on first use and BuiltinClass
// searches by name; their handlers work on a TfsCall that carries the instance, the arguments and
// the result. FormatArgs turns a script array into the typed records that Format takes, and the
// script function Format goes through it.
String FormatArgs(const String& fmt, const Value& args) {
  std::vector<String> texts;
  std::vector<TVarRec> recs;
  // A value without an array behind it gives null here and counts as zero arguments, so Format
  // still runs, with an empty record list.
  ArrObj* a = ArrOf(args);
  size_t n = a ? a->Items.size() : 0;
  // The records made below hold views into these strings. An element adds at most one text, so
  // room for n means texts never reallocates; a reallocation would move the strings and could
  // leave earlier views pointing at freed storage.
  texts.reserve(n);
  recs.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const Variant& v = VarOf(a->Items[k]);
    switch (v.VarType()) {
      // These five types all fit a 32-bit int, so the narrowing cast loses nothing.
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord: recs.emplace_back(static_cast<int>(v.AsInteger())); break;
      // An unsigned 32-bit value such as 4294967295 does not fit an int, so it travels as 64 bits
      // together with Int64.
      case varLongWord:
      case varInt64: recs.emplace_back(static_cast<long long>(v.AsInt64())); break;
      // The value is fetched as signed and cast back to unsigned, which wraps modulo 2^64: a
      // fetched -1 becomes 18446744073709551615.
      case varUInt64: recs.emplace_back(static_cast<unsigned long long>(v.AsInt64())); break;
      case varSingle:
      case varDouble:
      case varCurrency:
      // Dates and currency lose their own type here and reach Format as plain doubles, so a date
      // argument formats as its number and not as date text.
      case varDate: recs.emplace_back(v.AsDouble()); break;
      case varBoolean: recs.emplace_back(v.AsBoolean()); break;
      // Strings, and types without a case above, are passed as text. The string has to be stored
      // in texts before the view is taken, because the record refers to that stored copy and not
      // to the temporary from VarToStr.
      default:
        texts.push_back(VarToStr(v));
        recs.emplace_back(StringView(texts.back()));
    }
  }
  // The views in recs are valid only while texts lives, so the formatting has to finish inside
  // this function; recs must not be returned or kept.
  return Format(fmt, recs);
}

namespace {

// Head of a table lambda: a is the argument array in declaration order, r the result slot, c the
// execution context. It captures nothing, so a routine can work only with these three and with
// globals. Parameters declared var are written back through the same a[i] they were read from.
#define FN [](Ctx & c, Value * a, Value & r) -> void
#define STR(i) StrOf(a[i])
// Silences warnings about unused parameters. It has no other effect, so a lambda may state it and
// still use a.
#define UNUSED (void)c, (void)a

// Uses the current floating-point rounding mode, which by default sends ties to the even
// neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Changing the mode in the host changes the
// script's Round as well.
double RoundHalfEven(double v) { return std::nearbyint(v); }

// Shared by Round, Trunc, Ceil and Floor, which differ only in the function passed as f. The range
// check looks at the result of f, not at the input, since that result is what gets converted.
int64_t CheckedRound(double v, double (*f)(double)) {
  double x = f(v);
  // Converting a double outside the Int64 range is undefined in C++, so it is refused first. The
  // lower bound is -2^63, which fits and is allowed; the upper is 2^63, which does not fit and is
  // excluded. The test is written as a negated "in range" because comparisons with NaN are false,
  // so NaN is refused too; testing for "below or above" would let it through.
  if (!(x >= -9.2233720368547758e18 && x < 9.2233720368547758e18)) throw EInvalidOp(u"Invalid floating point operation");
  return static_cast<int64_t>(x);
}

const std::vector<BuiltinDef> kBuiltins = {
    // conversions
    {u"function IntToStr(Value: Int64): string", FN { UNUSED; r = MkStr(IntToStr(a[0].I)); }},
    {u"function IntToHex(Value: Int64; Digits: Integer): string", FN { UNUSED; r = MkStr(IntToHex(a[0].I, static_cast<int>(a[1].I))); }},
    {u"function StrToInt(const S: string): Integer", FN { UNUSED; r.SetInt(StrToInt(STR(0))); }},
    {u"function StrToInt64(const S: string): Int64", FN { UNUSED; r.SetInt(StrToInt64(STR(0))); }},
    {u"function StrToIntDef(const S: string; Default: Integer): Integer", FN { UNUSED; r.SetInt(StrToIntDef(STR(0), static_cast<int32_t>(a[1].I))); }},
    {u"function StrToInt64Def(const S: string; Default: Int64): Int64", FN { UNUSED; r.SetInt(StrToInt64Def(STR(0), a[1].I)); }},
    {u"function TryStrToInt(const S: string; var Value: Integer): Boolean", FN {
       UNUSED;
       int32_t v = 0;
       bool ok = TryStrToInt(STR(0), v);
       if (ok) a[1].SetInt(v);
       r.SetInt(ok);
     }},
    {u"function FloatToStr(Value: Extended): string", FN { UNUSED; r = MkStr(FloatToStr(a[0].D)); }},
    {u"function StrToFloat(const S: string): Extended", FN { UNUSED; r.SetFloat(StrToFloat(STR(0))); }},
    {u"function StrToFloatDef(const S: string; Default: Extended): Extended", FN { UNUSED; r.SetFloat(StrToFloatDef(STR(0), a[1].D)); }},
    {u"function FloatToStrF(Value: Extended; Format: Char; Precision, Digits: Integer): string", FN {
       UNUSED;
       r = MkStr(FloatToStrF(a[0].D, static_cast<char16_t>(a[1].I), static_cast<int>(a[2].I), static_cast<int>(a[3].I)));
     }},
    {u"function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string", FN { UNUSED; r = MkStr(BoolToStr(a[0].I != 0, a[1].I != 0)); }},
    {u"function StrToBool(const S: string): Boolean", FN { UNUSED; r.SetInt(StrToBool(STR(0))); }},
    {u"function Format(const Fmt: string; const Args: array of const): string", FN {
       String s = FormatArgs(STR(0), a[1]);
       CheckStrLen(c, s.size(), 0, 0);
       r = MkStr(std::move(s));
     }},
    // strings
    {u"function Pos(const SubStr, S: string): Integer", FN { UNUSED; r.SetInt(Pos(STR(0), STR(1))); }},
    {u"function PosEx(const SubStr, S: string; Offset: Integer = 1): Integer", FN { UNUSED; r.SetInt(Pos(STR(0), STR(1), static_cast<int>(a[2].I))); }},
    {u"function AnsiPos(const SubStr, S: string): Integer", FN { UNUSED; r.SetInt(Pos(STR(0), STR(1))); }},
    {u"function __CopyStr(const S: string; Index, Count: Int64): string", FN {
       UNUSED;
       const String& s = STR(0);
       int64_t len = static_cast<int64_t>(s.size()), i = a[1].I, n = a[2].I;
       if (i < 1) i = 1;
       if (i > len || n <= 0) {
         // Reached when Index lies past the end or Count is zero or negative. An empty source ends
         // here too, because Index has already been raised to at least 1 and 1 > 0. Raising Index
         // does not shorten Count: for 'abcdef' with Index -2 and Count 3 the result is 'abc'.
         r = MkStr(String());
         return;
       }
       if (n > len - i + 1) n = len - i + 1;
       if (i == 1 && n == len) {
         // The whole string was asked for, so the argument value is passed on and no substring is
         // built. Count was first cut to len - i + 1; comparing by subtraction avoids the overflow
         // that i + n could cause with a huge Count. For 'abc', 1, 1000 it becomes 3 and ends
         // here; for 'abcdef', 5, 10 it becomes 2 and the substring below yields 'ef'.
         r = a[0];
         return;
       }
       r = MkStr(s.substr(static_cast<size_t>(i - 1), static_cast<size_t>(n)));
     }},
    {u"function UpperCase(const S: string): string", FN { UNUSED; r = MkStr(UpperCase(STR(0))); }},
    {u"function LowerCase(const S: string): string", FN { UNUSED; r = MkStr(LowerCase(STR(0))); }},
    {u"function AnsiUpperCase(const S: string): string", FN { UNUSED; r = MkStr(AnsiUpperCase(STR(0))); }},
    {u"function AnsiLowerCase(const S: string): string", FN { UNUSED; r = MkStr(AnsiLowerCase(STR(0))); }},
    {u"function UpCase(C: Char): Char", FN {
       UNUSED;
       int64_t ch = a[0].I;
       r.SetInt(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
     }},
    {u"function Trim(const S: string): string", FN { UNUSED; r = MkStr(Trim(STR(0))); }},
    {u"function TrimLeft(const S: string): string", FN { UNUSED; r = MkStr(TrimLeft(STR(0))); }},
    {u"function TrimRight(const S: string): string", FN { UNUSED; r = MkStr(TrimRight(STR(0))); }},
    {u"function QuotedStr(const S: string): string", FN { UNUSED; r = MkStr(QuotedStr(STR(0))); }},
    {u"function AnsiQuotedStr(const S: string; Quote: Char): string", FN { UNUSED; r = MkStr(QuotedStr(STR(0), static_cast<char16_t>(a[1].I))); }},
    {u"function CompareText(const S1, S2: string): Integer", FN { UNUSED; r.SetInt(CompareText(STR(0), STR(1))); }},
    {u"function CompareStr(const S1, S2: string): Integer", FN { UNUSED; r.SetInt(CompareStr(STR(0), STR(1))); }},
    {u"function AnsiCompareText(const S1, S2: string): Integer", FN { UNUSED; r.SetInt(CompareText(STR(0), STR(1))); }},
    {u"function AnsiCompareStr(const S1, S2: string): Integer", FN { UNUSED; r.SetInt(CompareStr(STR(0), STR(1))); }},
    {u"function SameText(const S1, S2: string): Boolean", FN { UNUSED; r.SetInt(SameText(STR(0), STR(1))); }},
    {u"function AnsiSameText(const S1, S2: string): Boolean", FN { UNUSED; r.SetInt(SameText(STR(0), STR(1))); }},
    {u"function StartsText(const SubText, Text: string): Boolean", FN { UNUSED; r.SetInt(StartsText(STR(0), STR(1))); }},
    {u"function EndsText(const SubText, Text: string): Boolean", FN { UNUSED; r.SetInt(EndsText(STR(0), STR(1))); }},
    {u"function ContainsText(const Text, SubText: string): Boolean", FN { UNUSED; r.SetInt(ContainsText(STR(0), STR(1))); }},
    {u"function StringReplace(const S, OldPattern, NewPattern: string; Flags: set of TReplaceFlag): string", FN {
       String s = StringReplace(STR(0), STR(1), STR(2), (a[3].I & 1) != 0, (a[3].I & 2) != 0);
       CheckStrLen(c, s.size(), 0, 0);
       r = MkStr(std::move(s));
     }},
    {u"function StringOfChar(Ch: Char; Count: Integer): string", FN {
       int64_t n = a[1].I < 0 ? 0 : a[1].I;
       CheckStrLen(c, static_cast<size_t>(n), 0, 0);
       r = MkStr(String(static_cast<size_t>(n), static_cast<char16_t>(a[0].I)));
     }},
    {u"function DupeString(const S: string; Count: Integer): string", FN {
       int64_t n = a[1].I < 0 ? 0 : a[1].I;
       CheckStrLen(c, static_cast<size_t>(n) * STR(0).size(), 0, 0);
       String s;
       for (int64_t k = 0; k < n; ++k) s += STR(0);
       r = MkStr(std::move(s));
     }},
    {u"function ReverseString(const S: string): string", FN { UNUSED; r = MkStr(String(STR(0).rbegin(), STR(0).rend())); }},
    {u"function LeftStr(const S: string; Count: Integer): string", FN { UNUSED; r = MkStr(Copy(STR(0), 1, static_cast<int>(a[1].I))); }},
    {u"function RightStr(const S: string; Count: Integer): string", FN {
       UNUSED;
       int64_t len = static_cast<int64_t>(STR(0).size()), n = std::clamp<int64_t>(a[1].I, 0, len);
       r = MkStr(STR(0).substr(static_cast<size_t>(len - n)));
     }},
    {u"function MidStr(const S: string; From, Count: Integer): string", FN { UNUSED; r = MkStr(Copy(STR(0), static_cast<int>(a[1].I), static_cast<int>(a[2].I))); }},
    {u"function LastDelimiter(const Delimiters, S: string): Integer", FN {
       UNUSED;
       const String& s = STR(1);
       for (size_t k = s.size(); k-- > 0;)
         if (STR(0).find(s[k]) != String::npos) {
           // The scan runs backwards, so the first hit is the last delimiter. k counts from 0 and
           // script positions from 1: for '/' in 'a/b/c' the hit is at k = 3 and the result is 4.
           // That leaves 0 free to mean that nothing was found. The loop tests k before
           // decrementing it, so an empty string never indexes below zero.
           r.SetInt(static_cast<int64_t>(k) + 1);
           return;
         }
       r.SetInt(0);
     }},
    {u"function ExtractFileName(const FileName: string): string", FN { UNUSED; r = MkStr(ExtractFileName(STR(0))); }},
    {u"function ExtractFilePath(const FileName: string): string", FN { UNUSED; r = MkStr(ExtractFilePath(STR(0))); }},
    {u"function ExtractFileExt(const FileName: string): string", FN { UNUSED; r = MkStr(ExtractFileExt(STR(0))); }},
    {u"function ChangeFileExt(const FileName, Extension: string): string", FN { UNUSED; r = MkStr(ChangeFileExt(STR(0), STR(1))); }},
    {u"function IncludeTrailingPathDelimiter(const S: string): string", FN { UNUSED; r = MkStr(IncludeTrailingPathDelimiter(STR(0))); }},
    {u"function ExcludeTrailingPathDelimiter(const S: string): string", FN { UNUSED; r = MkStr(ExcludeTrailingPathDelimiter(STR(0))); }},
    // math
    {u"function Round(X: Extended): Int64", FN { UNUSED; r.SetInt(CheckedRound(a[0].D, RoundHalfEven)); }},
    {u"function Trunc(X: Extended): Int64", FN { UNUSED; r.SetInt(CheckedRound(a[0].D, std::trunc)); }},
    {u"function Ceil(X: Extended): Int64", FN { UNUSED; r.SetInt(CheckedRound(a[0].D, std::ceil)); }},
    {u"function Floor(X: Extended): Int64", FN { UNUSED; r.SetInt(CheckedRound(a[0].D, std::floor)); }},
    {u"function Int(X: Extended): Extended", FN { UNUSED; r.SetFloat(std::trunc(a[0].D)); }},
    {u"function Frac(X: Extended): Extended", FN { UNUSED; r.SetFloat(a[0].D - std::trunc(a[0].D)); }},
    {u"function Sqrt(X: Extended): Extended", FN {
       UNUSED;
       if (a[0].D < 0) throw EInvalidOp(u"Invalid floating point operation");
       r.SetFloat(std::sqrt(a[0].D));
     }},
    {u"function Exp(X: Extended): Extended", FN { UNUSED; r.SetFloat(std::exp(a[0].D)); }},
    {u"function Ln(X: Extended): Extended", FN {
       UNUSED;
       if (a[0].D <= 0) throw EInvalidOp(u"Invalid floating point operation");
       r.SetFloat(std::log(a[0].D));
     }},
    {u"function Power(Base, Exponent: Extended): Extended", FN { UNUSED; r.SetFloat(std::pow(a[0].D, a[1].D)); }},
    {u"function IntPower(Base: Extended; Exponent: Integer): Extended", FN { UNUSED; r.SetFloat(std::pow(a[0].D, static_cast<double>(a[1].I))); }},
    {u"function Sin(X: Extended): Extended", FN { UNUSED; r.SetFloat(std::sin(a[0].D)); }},
    {u"function Cos(X: Extended): Extended", FN { UNUSED; r.SetFloat(std::cos(a[0].D)); }},
    {u"function ArcTan(X: Extended): Extended", FN { UNUSED; r.SetFloat(std::atan(a[0].D)); }},
    {u"function Pi: Extended", FN { UNUSED; r.SetFloat(std::numbers::pi); }},
    {u"procedure Randomize", FN { UNUSED; (void)r; }},
    // date and time
    {u"function Now: TDateTime", FN { UNUSED; r.SetFloat(Now()); }},
    {u"function Date: TDateTime", FN { UNUSED; r.SetFloat(Date()); }},
    {u"function Time: TDateTime", FN { UNUSED; r.SetFloat(Time()); }},
    {u"function EncodeDate(Year, Month, Day: Word): TDateTime", FN {
       UNUSED;
       r.SetFloat(EncodeDate(static_cast<int>(a[0].I), static_cast<int>(a[1].I), static_cast<int>(a[2].I)));
     }},
    {u"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime", FN {
       UNUSED;
       r.SetFloat(EncodeTime(static_cast<int>(a[0].I), static_cast<int>(a[1].I), static_cast<int>(a[2].I), static_cast<int>(a[3].I)));
     }},
    {u"procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word)", FN {
       UNUSED;
       (void)r;
       int y, m, d;
       DecodeDate(a[0].D, y, m, d);
       a[1].SetInt(y);
       a[2].SetInt(m);
       a[3].SetInt(d);
     }},
    {u"procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word)", FN {
       UNUSED;
       (void)r;
       int h, n, s, ms;
       DecodeTime(a[0].D, h, n, s, ms);
       a[1].SetInt(h);
       a[2].SetInt(n);
       a[3].SetInt(s);
       a[4].SetInt(ms);
     }},
    {u"function DayOfWeek(const DateTime: TDateTime): Integer", FN { UNUSED; r.SetInt(DayOfWeek(a[0].D)); }},
    {u"function IsLeapYear(Year: Word): Boolean", FN { UNUSED; r.SetInt(IsLeapYear(static_cast<int>(a[0].I))); }},
    {u"function DaysInAMonth(const AYear, AMonth: Word): Word", FN { UNUSED; r.SetInt(DaysInAMonth(static_cast<int>(a[0].I), static_cast<int>(a[1].I))); }},
    {u"function FormatDateTime(const Format: string; DateTime: TDateTime): string", FN { UNUSED; r = MkStr(FormatDateTime(STR(0), a[1].D)); }},
    {u"function DateToStr(const DateTime: TDateTime): string", FN { UNUSED; r = MkStr(DateToStr(a[0].D)); }},
    {u"function TimeToStr(const DateTime: TDateTime): string", FN { UNUSED; r = MkStr(TimeToStr(a[0].D)); }},
    {u"function DateTimeToStr(const DateTime: TDateTime): string", FN { UNUSED; r = MkStr(DateTimeToStr(a[0].D)); }},
    {u"function StrToDate(const S: string): TDateTime", FN { UNUSED; r.SetFloat(StrToDate(STR(0))); }},
    {u"function StrToDateTime(const S: string): TDateTime", FN { UNUSED; r.SetFloat(StrToDateTime(STR(0))); }},
    {u"function StrToTime(const S: string): TDateTime", FN { UNUSED; r.SetFloat(StrToTime(STR(0))); }},
    // variants
    {u"function Null: Variant", FN { UNUSED; r = MkVar(Variant::Null()); }},
    {u"function Unassigned: Variant", FN { UNUSED; r = MkVar(Variant()); }},
    {u"function VarIsNull(const V: Variant): Boolean", FN { UNUSED; r.SetInt(VarOf(a[0]).IsNull()); }},
    {u"function VarIsEmpty(const V: Variant): Boolean", FN { UNUSED; r.SetInt(VarOf(a[0]).IsEmpty()); }},
    {u"function VarIsClear(const V: Variant): Boolean", FN { UNUSED; r.SetInt(VarOf(a[0]).IsEmpty()); }},
    {u"function VarIsArray(const V: Variant): Boolean", FN { UNUSED; r.SetInt(VarOf(a[0]).VarType() == varArray); }},
    {u"function VarIsStr(const V: Variant): Boolean", FN {
       UNUSED;
       TVarType t = VarOf(a[0]).VarType();
       r.SetInt(t == varUString || t == varOleStr);
     }},
    {u"function VarToStr(const V: Variant): string", FN { UNUSED; r = MkStr(VarToStr(VarOf(a[0]))); }},
    {u"function VarToStrDef(const V: Variant; const ADefault: string): string", FN {
       UNUSED;
       const Variant& v = VarOf(a[0]);
       r = v.IsNull() || v.IsEmpty() ? a[1] : MkStr(VarToStr(v));
     }},
    {u"function VarToDateTime(const V: Variant): TDateTime", FN { UNUSED; r.SetFloat(VarOf(a[0]).AsDateTime()); }},
    {u"function VarType(const V: Variant): Integer", FN { UNUSED; r.SetInt(VarOf(a[0]).VarType()); }},
    {u"function VarArrayOf(const Values: array of const): Variant", FN {
       UNUSED;
       std::vector<Variant> items;
       if (ArrObj* arr = ArrOf(a[0]))
         for (const Value& v : arr->Items) items.push_back(VarOf(v));
       r = MkVar(Variant::FromArray(std::move(items)));
     }},
    {u"function VarArrayHighBound(const A: Variant; Dim: Integer): Integer", FN {
       UNUSED;
       const Variant& v = VarOf(a[0]);
       if (v.VarType() != varArray) throw EVariantError(u"Variant is not an array");
       r.SetInt(static_cast<int64_t>(v.AsArray().size()) - 1);
     }},
    {u"function VarArrayLowBound(const A: Variant; Dim: Integer): Integer", FN {
       UNUSED;
       if (VarOf(a[0]).VarType() != varArray) throw EVariantError(u"Variant is not an array");
       r.SetInt(0);
     }},
};

// ---- built-in classes ----

TStringList* List(TfsCall& c) { return static_cast<TStringList*>(c.Instance); }
// Class handlers get their arguments in c.Args and convert them on reading, unlike the table
// lambdas, which read the fields of a Value directly.
int Arg(TfsCall& c, size_t i) { return c.Args[i].AsInteger(); }

// The members are declared on TStrings, and TStringList adds only a constructor. The handlers
// reach the object through List, an unchecked cast to TStringList, so an instance handled by them
// must really be a TStringList; another kind of string list registered under TStrings would be
// misread.
void RegisterStrings(TfsScript& u) {
  TfsClass* strings = u.AddClass(u"TStrings", u"TPersistent");
  strings->AddMethod(u"function Add(const S: string): Integer", [](TfsCall& c) { c.Result = List(c)->Add(c.Args[0].AsString()); });
  // Indexes go to the list exactly as the script gave them; no range check is made at this level.
  strings->AddMethod(u"procedure Insert(Index: Integer; const S: string)", [](TfsCall& c) { List(c)->Insert(Arg(c, 0), c.Args[1].AsString()); });
  strings->AddMethod(u"procedure Delete(Index: Integer)", [](TfsCall& c) { List(c)->Delete(Arg(c, 0)); });
  strings->AddMethod(u"procedure Clear", [](TfsCall& c) { List(c)->Clear(); });
  strings->AddMethod(u"procedure Exchange(Index1, Index2: Integer)", [](TfsCall& c) { List(c)->Exchange(Arg(c, 0), Arg(c, 1)); });
  strings->AddMethod(u"procedure Move(CurIndex, NewIndex: Integer)", [](TfsCall& c) { List(c)->Move(Arg(c, 0), Arg(c, 1)); });
  strings->AddMethod(u"function IndexOf(const S: string): Integer", [](TfsCall& c) { c.Result = List(c)->IndexOf(c.Args[0].AsString()); });
  strings->AddMethod(u"function IndexOfName(const Name: string): Integer", [](TfsCall& c) { c.Result = List(c)->IndexOfName(c.Args[0].AsString()); });
  strings->AddMethod(u"procedure Sort", [](TfsCall& c) { List(c)->Sort(); });
  strings->AddMethod(u"procedure BeginUpdate", [](TfsCall& c) { List(c)->BeginUpdate(); });
  strings->AddMethod(u"procedure EndUpdate", [](TfsCall& c) { List(c)->EndUpdate(); });
  // Object parameters arrive in c.ArgObjects under their parameter number, not in c.Args.
  strings->AddMethod(u"procedure AddStrings(Strings: TStrings)", [](TfsCall& c) {
    // A nil argument shows up as a null pointer and adds nothing; without the test it would be
    // dereferenced.
    if (c.ArgObjects[0]) List(c)->AddStrings(*static_cast<TStringList*>(c.ArgObjects[0]));
  });
  strings->AddMethod(u"procedure Assign(Source: TStrings)", [](TfsCall& c) {
    // Assigning nil empties the list, whereas AddStrings with nil leaves it alone.
    if (c.ArgObjects[0]) List(c)->Assign(*static_cast<TStringList*>(c.ArgObjects[0]));
    else List(c)->Clear();
  });
  // Registered with a getter only, as is Names below; the other properties pass a setter as well.
  strings->AddProperty(u"Count", u"Integer", [](TfsCall& c) { c.Result = List(c)->Count(); });
  // The first handler reads and the second writes. For a plain property the new value is
  // c.Args[0].
  strings->AddProperty(u"Text", u"string", [](TfsCall& c) { c.Result = List(c)->Text(); },
                       [](TfsCall& c) { List(c)->SetText(c.Args[0].AsString()); });
  strings->AddProperty(u"CommaText", u"string", [](TfsCall& c) { c.Result = List(c)->CommaText(); },
                       [](TfsCall& c) { List(c)->SetCommaText(c.Args[0].AsString()); });
  strings->AddProperty(u"DelimitedText", u"string", [](TfsCall& c) { c.Result = List(c)->DelimitedText(); },
                       [](TfsCall& c) { List(c)->SetDelimitedText(c.Args[0].AsString()); });
  // The list keeps a single character, while the script side exchanges a string. The getter
  // therefore returns a string of length one, even when the stored character is #0.
  strings->AddProperty(u"Delimiter", u"Char", [](TfsCall& c) { c.Result = String(1, List(c)->Delimiter); },
                       [](TfsCall& c) {
                         String s = c.Args[0].AsString();
                         // Only the first character counts, so assigning ';,' stores ';'. An empty
                         // string stores #0; the test also keeps s[0] from being read as if it
                         // were a real character.
                         List(c)->Delimiter = s.empty() ? u'\0' : s[0];
                       });
  strings->AddProperty(u"QuoteChar", u"Char", [](TfsCall& c) { c.Result = String(1, List(c)->QuoteChar); },
                       [](TfsCall& c) {
                         String s = c.Args[0].AsString();
                         List(c)->QuoteChar = s.empty() ? u'\0' : s[0];
                       });
  strings->AddProperty(u"StrictDelimiter", u"Boolean", [](TfsCall& c) { c.Result = List(c)->StrictDelimiter; },
                       [](TfsCall& c) { List(c)->StrictDelimiter = c.Args[0].AsBoolean(); });
  // With an index property c.Args[0] is the index in both handlers, which moves the new value to
  // c.Args[1] in the setter.
  strings->AddIndexProperty(u"Strings", u"Integer", u"string", [](TfsCall& c) { c.Result = List(c)->Strings(Arg(c, 0)); },
                            [](TfsCall& c) { List(c)->SetStrings(Arg(c, 0), c.Args[1].AsString()); }, true);
  strings->AddIndexProperty(u"Names", u"Integer", u"string", [](TfsCall& c) { c.Result = List(c)->Names(Arg(c, 0)); });
  strings->AddIndexProperty(u"ValueFromIndex", u"Integer", u"string",
                            [](TfsCall& c) { c.Result = List(c)->ValueFromIndex(Arg(c, 0)); },
                            [](TfsCall& c) { List(c)->SetValueFromIndex(Arg(c, 0), c.Args[1].AsString()); });
  // The index is a name here and not a number, so it is read with AsString where the other index
  // properties use Arg.
  strings->AddIndexProperty(u"Values", u"string", u"string", [](TfsCall& c) { c.Result = List(c)->Values(c.Args[0].AsString()); },
                            [](TfsCall& c) { List(c)->SetValues(c.Args[0].AsString(), c.Args[1].AsString()); });
  // Counterpart of the new in the TStringList constructor below. The pointer arrives untyped, so
  // it must be cast back to the type it was created with before delete can run the right
  // destructor.
  strings->SetDestructor([](void* p) { delete static_cast<TStringList*>(p); });

  TfsClass* list = u.AddClass(u"TStringList", u"TStrings");
  // The handler captures list so that the new object is reported together with its script class.
  // The captured pointer must stay valid as long as the constructor can be called.
  list->AddConstructor(u"constructor Create", [list](TfsCall& c) { c.SetResultObject(new TStringList(), list); });
}

// Message is declared once, on Exception; the derived classes add nothing but a name and a parent.
void RegisterExceptions(TfsScript& u) {
  TfsClass* exc = u.AddClass(u"Exception", u"TObject");
  // The instance behind a script exception is an ExcData, so both handlers cast to that and not to
  // a C++ exception type.
  exc->AddProperty(u"Message", u"string", [](TfsCall& c) { c.Result = static_cast<ExcData*>(c.Instance)->Message; },
                   [](TfsCall& c) { static_cast<ExcData*>(c.Instance)->Message = c.Args[0].AsString(); });
  // Each pair is a class and its parent, and a parent stands before its children: EStreamError,
  // then EFilerError, then EFOpenError. Keep that order when adding a class, since the loop below
  // registers them from top to bottom. EInvalidOp and EVariantError, which the table functions
  // throw, have entries of the same name here.
  const std::pair<const char16_t*, const char16_t*> classes[] = {
      {u"EAbort", u"Exception"},          {u"EConvertError", u"Exception"},
      {u"EVariantError", u"Exception"},   {u"EVariantTypeCastError", u"EVariantError"},
      {u"EListError", u"Exception"},      {u"EStreamError", u"Exception"},
      {u"EFilerError", u"EStreamError"},  {u"EFOpenError", u"EFilerError"},
      {u"EFCreateError", u"EFilerError"}, {u"EInOutError", u"Exception"},
      {u"EIntError", u"Exception"},       {u"EDivByZero", u"EIntError"},
      {u"EIntOverflow", u"EIntError"},    {u"ERangeError", u"EIntError"},
      {u"EMathError", u"Exception"},      {u"EZeroDivide", u"EMathError"},
      {u"EInvalidOp", u"EMathError"},     {u"EOverflow", u"EMathError"},
      {u"EArgumentException", u"Exception"}, {u"EInvalidPointer", u"Exception"},
      {u"EAccessViolation", u"Exception"}, {u"EInvalidOperation", u"Exception"},
      {u"EInvalidCast", u"Exception"},    {u"EOSError", u"Exception"},
      {u"EOutOfMemory", u"Exception"},    {u"EStackOverflow", u"Exception"},
  };
  for (auto& [name, parent] : classes) u.AddClass(name, parent);
}

}  // namespace

// The table is filled during static initialisation of this source, so a static initialiser
// elsewhere must not rely on it being ready.
const std::vector<BuiltinDef>& StdBuiltins() { return kBuiltins; }

namespace {
// Null until BuiltinUnit first runs. It is set before the classes are added, so a non-null value
// says that the unit exists, not that its registration is complete.
TfsScript* gUnit = nullptr;
// Guards the registration. If the registration throws, the flag stays unset and the next call to
// BuiltinUnit runs it again.
std::once_flag gUnitOnce;
}  // namespace

// Never triggers the registration, unlike BuiltinUnit, so it can be called while that is still
// running. Callers have to expect null.
TfsScript* BuiltinUnitIfReady() { return gUnit; }

TfsScript& BuiltinUnit() {
  // An object, not a pointer: unloading the library that holds it frees it.
  static TfsScript unit;
  // The language already constructs the static unit once; this makes sure that filling it happens
  // once too, with other threads waiting until it is done. Nothing called from inside may call
  // BuiltinUnit or BuiltinClass, because entering the same call_once again would hang.
  std::call_once(gUnitOnce, [] {
    TfsScript* u = &unit;
    gUnit = u;
    // The order matters to what follows: each class names a parent registered before it, and
    // RegisterStrings and RegisterExceptions build on TPersistent and TObject.
    u->AddClass(u"TObject", u"");
    u->AddClass(u"TPersistent", u"TObject");
    u->AddClass(u"TComponent", u"TPersistent");
    // The order of the names fixes the bits that the script function StringReplace tests:
    // rfReplaceAll is bit 0 (value 1) and rfIgnoreCase is bit 1 (value 2). A set of [rfIgnoreCase]
    // arrives as 2, and both flags together as 3. Swapping the names would silently swap the
    // options.
    u->AddEnum(u"TReplaceFlag", u"rfReplaceAll, rfIgnoreCase");
    RegisterStrings(*u);
    RegisterExceptions(*u);
  });
  return *gUnit;
}

// Finds a built-in class whatever the letter case of the name, and builds the unit if this is the
// first use. The class remains owned by the registry, so the caller must not delete the result.
TfsClass* BuiltinClass(const char16_t* name) {
  auto& classes = BuiltinUnit().Registry().Classes;
  // Keys are looked up in the form fsUpper gives, so 'tstrings' and 'TStrings' find the same
  // entry. Using find keeps an unknown name from adding an empty entry; it yields null instead.
  auto it = classes.find(fsUpper(name));
  return it == classes.end() ? nullptr : it->second.get();
}

}  // namespace fs
