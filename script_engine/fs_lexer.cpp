// Lexer of the script language: identifiers, numbers, quoted and #-character strings,
// operators and the three comment forms.
#include "script_engine/fs_lexer.h"

#include <cmath>
#include <unordered_map>

namespace {

// Turns a source text into a flat vector of tokens that ends with one Eof token. fsTokenize builds
// a TLexer over the text, and Run alternates between skipping blanks and comments and scanning one
// token, whose first character decides between identifier, number, string and operator. The
// scanning methods share one cursor and move it through Advance, which keeps line and column in
// step with it. The first error leaves by a thrown TfsCompileError, so a caller gets a complete
// list or none. The keyword table serves both ways: from upper-case text to kind while scanning,
// and from kind to text in fsTokName.
const std::unordered_map<std::u16string, TfsTok>& Keywords() {
  // Built on the first call and shared afterwards. Keys must be upper case, because Scan looks up
  // the upper-cased identifier.
  static const std::unordered_map<std::u16string, TfsTok> map = {
      {u"AND", TfsTok::kAnd},       {u"ARRAY", TfsTok::kArray},   {u"AS", TfsTok::kAs},
      {u"BEGIN", TfsTok::kBegin},   {u"CASE", TfsTok::kCase},     {u"CLASS", TfsTok::kClass},
      {u"CONST", TfsTok::kConst},   {u"DIV", TfsTok::kDiv},       {u"DO", TfsTok::kDo},
      {u"DOWNTO", TfsTok::kDownto}, {u"ELSE", TfsTok::kElse},     {u"END", TfsTok::kEnd},
      {u"EXCEPT", TfsTok::kExcept}, {u"FINALLY", TfsTok::kFinally}, {u"FOR", TfsTok::kFor},
      {u"FUNCTION", TfsTok::kFunction}, {u"IF", TfsTok::kIf},     {u"IN", TfsTok::kIn},
      {u"IS", TfsTok::kIs},         {u"MOD", TfsTok::kMod},       {u"NIL", TfsTok::kNil},
      {u"NOT", TfsTok::kNot},       {u"OF", TfsTok::kOf},         {u"OR", TfsTok::kOr},
      {u"OUT", TfsTok::kOut},       {u"PROCEDURE", TfsTok::kProcedure},
      {u"PROGRAM", TfsTok::kProgram}, {u"RAISE", TfsTok::kRaise}, {u"RECORD", TfsTok::kRecord},
      {u"REPEAT", TfsTok::kRepeat}, {u"SET", TfsTok::kSet},       {u"SHL", TfsTok::kShl},
      {u"SHR", TfsTok::kShr},       {u"THEN", TfsTok::kThen},     {u"TO", TfsTok::kTo},
      {u"TRY", TfsTok::kTry},       {u"TYPE", TfsTok::kType},     {u"UNTIL", TfsTok::kUntil},
      {u"USES", TfsTok::kUses},     {u"VAR", TfsTok::kVar},       {u"WHILE", TfsTok::kWhile},
      {u"WITH", TfsTok::kWith},     {u"XOR", TfsTok::kXor},       {u"FORWARD", TfsTok::kForward},
  };
  return map;
}

// Code units from 0x80 up count as letters, so accented letters and both halves of a surrogate
// pair may stand in identifiers.
bool IsIdentStart(char16_t c) { return c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c >= 0x80; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Needs a character that passed IsHex. Setting bit 0x20 folds the case: 'B' (0x42) becomes 'b'
// (0x62), giving 1 + 10 = 11.
int HexVal(char16_t c) { return IsDigit(c) ? c - u'0' : (c | 0x20) - u'a' + 10; }

class TLexer {
 public:
  explicit TLexer(StringView s) : FSrc(s) {}

  std::vector<TfsToken> Run() {
    std::vector<TfsToken> out;
    int endLine = 1, endCol = 1;  // just after the last token: where "end of file" is met
    for (;;) {
      SkipBlanks();
      TfsToken t;
      t.Line = FLine;
      t.Col = Col();
      if (FPos >= FSrc.size()) {
        t.Line = endLine;
        t.Col = endCol;
        out.push_back(t);
        return out;
      }
      Scan(t);
      endLine = FLine;
      endCol = Col();
      out.push_back(std::move(t));
    }
  }

 private:
  StringView FSrc;
  size_t FPos = 0;
  int FLine = 1;
  size_t FLineStart = 0;

  // Counts from 1 in UTF-16 units, a tab being one: position 12 on a line starting at 10 is column
  // 3.
  int Col() const { return static_cast<int>(FPos - FLineStart) + 1; }
  // Reading past the end gives NUL, which lets the lookahead tests go without bounds checks of
  // their own.
  char16_t At(size_t i) const { return i < FSrc.size() ? FSrc[i] : u'\0'; }
  [[noreturn]] void Fail(int line, int col, const String& msg) { throw TfsCompileError{line, col, msg}; }

  // Needs FPos inside the source. Only a line feed starts a new line, so CR LF counts once.
  void Advance() {
    if (FSrc[FPos] == u'\n') {
      ++FLine;
      FLineStart = FPos + 1;
    }
    ++FPos;
  }

  void SkipBlanks() {
    for (;;) {
      while (FPos < FSrc.size() && FSrc[FPos] <= u' ') Advance();
      if (FPos >= FSrc.size()) return;
      char16_t c = FSrc[FPos];
      // Kept so that an unterminated comment is reported where it opens, not at the end of the
      // source.
      int line = FLine, col = Col();
      if (c == u'/' && At(FPos + 1) == u'/') {
        while (FPos < FSrc.size() && FSrc[FPos] != u'\n') Advance();
      } else if (c == u'{') {
        while (FPos < FSrc.size() && FSrc[FPos] != u'}') Advance();
        if (FPos >= FSrc.size()) Fail(line, col, u"Unterminated comment");
        Advance();
      } else if (c == u'(' && At(FPos + 1) == u'*') {
        // Both opening characters are passed before the search; otherwise the star in "(*)" would
        // also count as the start of the closing mark.
        Advance();
        Advance();
        while (FPos < FSrc.size() && !(FSrc[FPos] == u'*' && At(FPos + 1) == u')')) Advance();
        if (FPos >= FSrc.size()) Fail(line, col, u"Unterminated comment");
        Advance();
        Advance();
      } else {
        return;
      }
    }
  }

  // Expects the cursor on a non-blank character, with t.Line and t.Col already set by Run, since
  // errors are reported there.
  void Scan(TfsToken& t) {
    char16_t c = FSrc[FPos];
    if (IsIdentStart(c)) {
      size_t b = FPos;
      while (FPos < FSrc.size() && (IsIdentStart(FSrc[FPos]) || IsDigit(FSrc[FPos]))) Advance();
      t.Text = String(FSrc.substr(b, FPos - b));
      t.Upper = fsUpper(t.Text);
      auto it = Keywords().find(t.Upper);
      t.Kind = it == Keywords().end() ? TfsTok::Ident : it->second;
      return;
    }
    if (IsDigit(c) || (c == u'$' && IsHex(At(FPos + 1)))) return ScanNumber(t);
    if (c == u'\'' || c == u'#') return ScanString(t);
    Advance();
    // Called with the first character already consumed: takes the second one if it matches, so the
    // longer operator wins.
    auto two = [&](char16_t next, TfsTok yes, TfsTok no) {
      if (At(FPos) == next) {
        Advance();
        t.Kind = yes;
      } else {
        t.Kind = no;
      }
    };
    switch (c) {
      case u'+': t.Kind = TfsTok::Plus; break;
      case u'-': t.Kind = TfsTok::Minus; break;
      case u'*': t.Kind = TfsTok::Star; break;
      case u'/': t.Kind = TfsTok::Slash; break;
      case u'=': t.Kind = TfsTok::Eq; break;
      case u'<':
        if (At(FPos) == u'>') {
          Advance();
          t.Kind = TfsTok::Ne;
        } else {
          two(u'=', TfsTok::Le, TfsTok::Lt);
        }
        break;
      case u'>': two(u'=', TfsTok::Ge, TfsTok::Gt); break;
      case u':': two(u'=', TfsTok::Assign, TfsTok::Colon); break;
      case u'(': t.Kind = TfsTok::LParen; break;
      case u')': t.Kind = TfsTok::RParen; break;
      case u'[': t.Kind = TfsTok::LBracket; break;
      case u']': t.Kind = TfsTok::RBracket; break;
      case u',': t.Kind = TfsTok::Comma; break;
      case u';': t.Kind = TfsTok::Semi; break;
      case u'.': two(u'.', TfsTok::DotDot, TfsTok::Dot); break;
      case u'^': t.Kind = TfsTok::Caret; break;
      case u'@': t.Kind = TfsTok::At; break;
      default: {
        String msg = u"Illegal character '";
        msg += c;
        msg += u"'";
        Fail(t.Line, t.Col, msg);
      }
    }
  }

  void ScanNumber(TfsToken& t) {
    t.Kind = TfsTok::Int;
    uint64_t v = 0;
    bool overflow = false;
    if (FSrc[FPos] == u'$') {
      Advance();
      while (FPos < FSrc.size() && IsHex(FSrc[FPos])) {
        // Tested before the shift, which would push the top four bits out. Sixteen significant
        // digits still fit, so $FFFFFFFFFFFFFFFF passes and becomes -1 in the cast below.
        if (v >> 60) overflow = true;
        v = v * 16 + HexVal(FSrc[FPos]);
        Advance();
      }
      if (overflow) Fail(t.Line, t.Col, u"Integer constant too large");
      t.IntValue = static_cast<int64_t>(v);
      return;
    }
    size_t b = FPos;
    while (FPos < FSrc.size() && IsDigit(FSrc[FPos])) Advance();
    bool isFloat = false;
    // The point belongs to the number only if a digit follows, so 1..5 gives Int 1, DotDot and Int
    // 5.
    if (At(FPos) == u'.' && IsDigit(At(FPos + 1))) {
      isFloat = true;
      Advance();
      while (FPos < FSrc.size() && IsDigit(FSrc[FPos])) Advance();
    }
    // Without a digit after the optional sign, the letter is left for the next token: 2else is Int
    // 2 followed by the keyword.
    if ((At(FPos) == u'e' || At(FPos) == u'E') &&
        (IsDigit(At(FPos + 1)) || ((At(FPos + 1) == u'+' || At(FPos + 1) == u'-') && IsDigit(At(FPos + 2))))) {
      isFloat = true;
      Advance();
      if (FSrc[FPos] == u'+' || FSrc[FPos] == u'-') Advance();
      while (FPos < FSrc.size() && IsDigit(FSrc[FPos])) Advance();
    }
    std::string text;
    for (size_t i = b; i < FPos; ++i) text += static_cast<char>(FSrc[i]);
    if (isFloat) {
      t.Kind = TfsTok::Float;
      t.FloatValue = std::strtod(text.c_str(), nullptr);
      return;
    }
    for (char ch : text) {
      // Up to this bound, v * 10 + 9 still fits in 64 bits, so the test must precede the
      // multiplication. Values that fit here but exceed INT64_MAX are caught after the loop:
      // 9223372036854775807 stays Int, one more becomes Float.
      if (v > (UINT64_MAX - 9) / 10) overflow = true;
      v = v * 10 + (ch - '0');
    }
    if (overflow || v > static_cast<uint64_t>(INT64_MAX)) {
      // Too large for Int64: keep it as a float constant as Delphi does.
      t.Kind = TfsTok::Float;
      t.FloatValue = std::strtod(text.c_str(), nullptr);
      return;
    }
    t.IntValue = static_cast<int64_t>(v);
  }

  // Joins quoted and # pieces that touch into one token: 'a'#13#10'b' is a single string of four
  // characters. A blank between pieces ends the token.
  void ScanString(TfsToken& t) {
    t.Kind = TfsTok::Str;
    for (;;) {
      char16_t c = At(FPos);
      if (c == u'\'') {
        int line = FLine, col = Col();
        Advance();
        for (;;) {
          if (FPos >= FSrc.size() || FSrc[FPos] == u'\n' || FSrc[FPos] == u'\r')
            Fail(line, col, u"Unterminated string");
          if (FSrc[FPos] == u'\'') {
            // A doubled quote stands for one quote in the text, so 'it''s' yields it's.
            if (At(FPos + 1) == u'\'') {
              t.Text += u'\'';
              Advance();
              Advance();
              continue;
            }
            Advance();
            break;
          }
          t.Text += FSrc[FPos];
          Advance();
        }
      } else if (c == u'#') {
        int line = FLine, col = Col();
        Advance();
        uint32_t v = 0;
        bool any = false;
        if (At(FPos) == u'$') {
          Advance();
          while (FPos < FSrc.size() && IsHex(FSrc[FPos])) {
            v = v * 16 + HexVal(FSrc[FPos]);
            any = true;
            // Checking after each digit also keeps v from wrapping, however many digits follow.
            if (v > 0xFFFF) Fail(line, col, u"Character code out of range");
            Advance();
          }
        } else {
          while (FPos < FSrc.size() && IsDigit(FSrc[FPos])) {
            v = v * 10 + (FSrc[FPos] - u'0');
            any = true;
            if (v > 0xFFFF) Fail(line, col, u"Character code out of range");
            Advance();
          }
        }
        if (!any) Fail(line, col, u"Character code expected");
        // Each code adds one UTF-16 unit, so a character above 0xFFFF takes two codes, its
        // surrogate pair.
        t.Text += static_cast<char16_t>(v);
      } else {
        return;
      }
    }
  }
};

}  // namespace

// Changes only a to z, so the length stays the same and other letters remain distinct by case.
String fsUpper(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

std::vector<TfsToken> fsTokenize(StringView source) { return TLexer(source).Run(); }

String fsTokName(TfsTok kind) {
  switch (kind) {
    case TfsTok::Eof: return u"end of file";
    case TfsTok::Ident: return u"identifier";
    case TfsTok::Int: return u"integer constant";
    case TfsTok::Float: return u"real constant";
    case TfsTok::Str: return u"string constant";
    case TfsTok::Plus: return u"'+'";
    case TfsTok::Minus: return u"'-'";
    case TfsTok::Star: return u"'*'";
    case TfsTok::Slash: return u"'/'";
    case TfsTok::Eq: return u"'='";
    case TfsTok::Ne: return u"'<>'";
    case TfsTok::Lt: return u"'<'";
    case TfsTok::Gt: return u"'>'";
    case TfsTok::Le: return u"'<='";
    case TfsTok::Ge: return u"'>='";
    case TfsTok::Assign: return u"':='";
    case TfsTok::LParen: return u"'('";
    case TfsTok::RParen: return u"')'";
    case TfsTok::LBracket: return u"'['";
    case TfsTok::RBracket: return u"']'";
    case TfsTok::Comma: return u"','";
    case TfsTok::Semi: return u"';'";
    case TfsTok::Colon: return u"':'";
    case TfsTok::Dot: return u"'.'";
    case TfsTok::DotDot: return u"'..'";
    case TfsTok::Caret: return u"'^'";
    case TfsTok::At: return u"'@'";
    default: break;
  }
  // Keyword kinds have no case above and are found by searching the table, so kEnd gives 'END' in
  // quotes.
  for (const auto& [name, tok] : Keywords())
    if (tok == kind) return u"'" + name + u"'";
  return u"?";
}
