// The string functions of update steps (category "StrUtil"): ReplaceStr, ExtractWord and
// StringInArray.
#include "schema_upgrade/script_bindings.h"

#include <algorithm>

namespace {

// Gives update-step scripts three text helpers: replacing substrings, picking a word by number and
// looking a string up in an array. RegisterStrUtilsFunctions ties their declarations to
// CallMethod, which converts the script's variants to strings and passes them to the matching
// helper. Delimiters turns the script's set into the character list that ExtractWord splits on.
const char16_t* const kCategory = u"StrUtil";

// Every occurrence, left to right without overlap, letter case significant.
String ReplaceStr(const String& s, const String& search, const String& replacement) {
  // An empty search text would match at every position without moving `from` on, and the loop
  // would never end.
  if (search.empty()) return s;
  String result;
  size_t from = 0;
  for (size_t at = s.find(search); at != String::npos; at = s.find(search, from)) {
    result.append(s, from, at - from);
    result += replacement;
    // The search goes on in `s` behind the match, so inserted text is never searched again: "aaa"
    // with "aa" replaced by "b" gives "ba".
    from = at + search.size();
  }
  result.append(s, from, String::npos);
  return result;
}

// A delimiter is an element that is one single-byte character of the ANSI code page.
std::vector<char16_t> Delimiters(const Variant& set) {
  std::vector<char16_t> result;
  // Without an array there are no delimiters, and ExtractWord then sees the whole text as one
  // word.
  if (set.VarType() != varArray) return result;
  for (const Variant& item : set.AsArray()) {
    const String text = VarToStr(item);
    if (text.size() != 1) continue;
    const std::string ansi = StringToAnsi(text);
    // The round trip drops characters that the code page cannot represent and would turn into
    // something else.
    if (ansi.size() == 1 && AnsiToString(ansi) == text) result.push_back(text[0]);
  }
  return result;
}

// The num-th (from 1) maximal run of characters that are not delimiters.
String ExtractWord(int num, const String& text, const std::vector<char16_t>& delimiters) {
  auto isDelimiter = [&](char16_t c) { return std::find(delimiters.begin(), delimiters.end(), c) != delimiters.end(); };
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    // Trailing delimiters end the text here, before an empty word could be counted.
    if (i >= text.size()) break;
    size_t end = i;
    while (end < text.size() && !isDelimiter(text[end])) ++end;
    // In "a,,b" split on commas, word 2 is "b". A number below 1 or past the last word matches
    // nothing and yields an empty string.
    if (++count == num) return text.substr(i, end - i);
    i = end;
  }
  return String();
}

bool StringInArray(const String& s, const Variant& items) {
  if (items.VarType() != varArray) return false;
  for (const Variant& item : items.AsArray())
    if (VarToStr(item) == s) return true;
  return false;
}

void CallMethod(TfsCall& c) {
  if (c.Instance) return;
  if (c.Name == u"REPLACESTR")
    c.Result = ReplaceStr(VarToStr(c.Args[0]), VarToStr(c.Args[1]), VarToStr(c.Args[2]));
  else if (c.Name == u"EXTRACTWORD")
    c.Result = ExtractWord(c.Args[0].AsInteger(), VarToStr(c.Args[1]), Delimiters(c.Args[2]));
  else if (c.Name == u"STRINGINARRAY")
    c.Result = StringInArray(VarToStr(c.Args[0]), c.Args[1]);
}

}  // namespace

void RegisterStrUtilsFunctions(TfsScript& library) {
  // A ReplaceStr already present in the library is kept.
  if (!library.HasFunction(u"ReplaceStr"))
    library.AddMethod(u"function ReplaceStr(const S, Srch, Replace: string): string", CallMethod, kCategory,
                      u"Nahradí podřetězce");
  library.AddMethod(u"function ExtractWord(Num:integer; Str: string; WordDelims:set of char):string", CallMethod,
                    kCategory, u"Extrahuje slovo z řetězce");
  library.AddMethod(u"function StringInArray(s:string; a:array of string):boolean", CallMethod, kCategory,
                    u"Zjišťuje, zda je zadaný řetězec obsažen  v poli řetězců");
}
