// Parameter scanner and script splitter.
#include "dataaccess/ibc_sql_parse.h"

#include "rtl/sysutils.h"

namespace {

bool IsIdentChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$' || c > 0x7F;
}

bool IsBlank(char16_t c) { return c <= u' '; }

// Length of the quoted text or comment starting at i, 0 when none starts there. An
// unterminated one runs to the end of the text.
size_t SkipLength(StringView s, size_t i) {
  char16_t c = s[i];
  if (c == u'\'' || c == u'"') {
    size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == c) {
        if (j + 1 < s.size() && s[j + 1] == c) {  // doubled quote
          j += 2;
          continue;
        }
        return j + 1 - i;
      }
      ++j;
    }
    return s.size() - i;
  }
  if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
    size_t j = s.find(u'\n', i);
    return (j == StringView::npos ? s.size() : j) - i;
  }
  if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
    size_t j = s.find(u"*/", i + 2);
    return (j == StringView::npos ? s.size() : j + 2) - i;
  }
  return 0;
}

// The words of the text outside quotes and comments, upper-cased, up to maxWords.
std::vector<String> LeadingWords(StringView s, size_t maxWords) {
  std::vector<String> words;
  size_t i = 0;
  while (i < s.size() && words.size() < maxWords) {
    if (size_t skip = SkipLength(s, i)) {
      i += skip;
      continue;
    }
    if (IsIdentChar(s[i])) {
      size_t j = i;
      while (j < s.size() && IsIdentChar(s[j])) ++j;
      words.push_back(UpperCase(s.substr(i, j - i)));
      i = j;
      continue;
    }
    if (!IsBlank(s[i])) words.push_back(String(1, s[i]));
    ++i;
  }
  return words;
}

bool IsPsqlDefinition(const std::vector<String>& w) {
  size_t k = 0;
  if (k < w.size() && w[k] == u"CREATE") {
    ++k;
    if (k + 1 < w.size() && w[k] == u"OR" && w[k + 1] == u"ALTER") k += 2;
  } else if (k < w.size() && (w[k] == u"ALTER" || w[k] == u"RECREATE")) {
    ++k;
  } else {
    return false;
  }
  if (k < w.size() && w[k] == u"PACKAGE") return true;
  return k < w.size() && (w[k] == u"PROCEDURE" || w[k] == u"TRIGGER" || w[k] == u"FUNCTION");
}

}  // namespace

TIBCParsedSQL ParseSQLParams(StringView sql) {
  TIBCParsedSQL result;
  std::vector<String> words = LeadingWords(sql, 5);
  if (IsPsqlDefinition(words)) {
    result.Text = String(sql);
    return result;
  }
  const bool executeBlock = words.size() >= 2 && words[0] == u"EXECUTE" && words[1] == u"BLOCK";
  result.Text.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    if (size_t skip = SkipLength(sql, i)) {
      result.Text.append(sql.substr(i, skip));
      i += skip;
      continue;
    }
    char16_t c = sql[i];
    if (executeBlock && IsIdentChar(c)) {
      size_t j = i;
      while (j < sql.size() && IsIdentChar(sql[j])) ++j;
      if (SameText(sql.substr(i, j - i), u"AS")) {  // the body starts: copy the rest as is
        result.Text.append(sql.substr(i));
        return result;
      }
      result.Text.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == u'?') {
      result.Positions.emplace_back();
      result.Offsets.push_back(result.Text.size());
      result.Text += u'?';
      ++i;
      continue;
    }
    if (c == u':' && i + 1 < sql.size()) {
      size_t j = i + 1;
      String name;
      if (sql[j] == u'"') {
        size_t len = SkipLength(sql, j);
        if (len >= 2 && sql[j + len - 1] == u'"') {
          name = StringReplace(sql.substr(j + 1, len - 2), u"\"\"", u"\"");
          j += len;
        }
      } else {
        while (j < sql.size() && IsIdentChar(sql[j])) ++j;
        name = String(sql.substr(i + 1, j - i - 1));
      }
      if (!name.empty()) {
        result.Positions.push_back(std::move(name));
        result.Offsets.push_back(result.Text.size());
        result.Text += u'?';
        i = j;
        continue;
      }
    }
    result.Text += c;
    ++i;
  }
  return result;
}

namespace {

// "SET TERM x" (the new terminator in x), case and blanks as written.
bool ParseSetTerm(StringView stmt, String& newTerm) {
  String s = Trim(stmt);
  StringView v(s);
  auto word = [&](StringView w) {
    if (v.size() < w.size() || !SameText(v.substr(0, w.size()), w)) return false;
    if (v.size() > w.size() && !IsBlank(v[w.size()])) return false;
    v.remove_prefix(w.size());
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    return true;
  };
  if (!word(u"SET") || !word(u"TERM") || v.empty()) return false;
  newTerm = Trim(v);
  return !newTerm.empty();
}

// Strips blanks and comments in front of the statement, and blanks after it.
String CleanStatement(StringView s, size_t& skippedLines) {
  size_t i = 0;
  skippedLines = 0;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      if (s[i] == u'\n') ++skippedLines;
      ++i;
      continue;
    }
    size_t skip = (s[i] == u'-' || s[i] == u'/') ? SkipLength(s, i) : 0;
    if (skip == 0) break;
    for (size_t k = i; k < i + skip; ++k)
      if (s[k] == u'\n') ++skippedLines;
    i += skip;
  }
  return TrimRight(s.substr(i));
}

}  // namespace

std::vector<TIBCScriptStatement> SplitSQLScript(StringView script) {
  std::vector<TIBCScriptStatement> result;
  String term = u";";
  size_t start = 0;
  int startLine = 1;
  int line = 1;
  auto emit = [&](size_t end) {
    size_t skipped = 0;
    String text = CleanStatement(script.substr(start, end - start), skipped);
    if (text.empty()) return;
    String newTerm;
    if (ParseSetTerm(text, newTerm)) {
      term = newTerm;
      return;
    }
    result.push_back({std::move(text), startLine + static_cast<int>(skipped)});
  };
  size_t i = 0;
  while (i < script.size()) {
    if (size_t skip = SkipLength(script, i)) {
      for (size_t k = i; k < i + skip; ++k)
        if (script[k] == u'\n') ++line;
      i += skip;
      continue;
    }
    if (script.size() - i >= term.size() && SameText(script.substr(i, term.size()), term)) {
      const size_t termLength = term.size();  // emit may change the terminator
      emit(i);
      i += termLength;
      start = i;
      startLine = line;
      continue;
    }
    if (script[i] == u'\n') ++line;
    ++i;
  }
  emit(script.size());
  return result;
}
