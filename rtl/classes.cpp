// TStringList: lines with objects, name=value access, delimited texts, change
// notification and files in their own encoding.
#include "rtl/classes.h"

#include <algorithm>

#include "rtl/scope_guard.h"

namespace {

// Runs Changing before and Changed after one modification.
template <typename List>
class TChangeScope {
 public:
  explicit TChangeScope(List& list) : FList(list) { FList.BeginUpdate(); }
  ~TChangeScope() { FList.EndUpdate(); }

 private:
  List& FList;
};

}  // namespace

void TStringList::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(*this);
}

void TStringList::BeginUpdate() {
  if (FUpdateCount == 0) Changing();
  ++FUpdateCount;
}

void TStringList::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) Changed();
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (%d)", {index});
}

const String& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Text;
}

void TStringList::SetStrings(int index, const String& s) {
  CheckIndex(index);
  TChangeScope scope(*this);
  FItems[static_cast<size_t>(index)].Text = s;
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Object;
}

void TStringList::SetObjects(int index, void* obj) {
  CheckIndex(index);
  TChangeScope scope(*this);
  FItems[static_cast<size_t>(index)].Object = obj;
}

int TStringList::Add(const String& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const String& s, void* obj) {
  TChangeScope scope(*this);
  FItems.push_back(TItem{s, obj});
  return Count() - 1;
}

void TStringList::AddStrings(const TStringList& other) {
  if (&other == this) {
    TStringList copy;
    copy.Assign(other);
    AddStrings(copy);
    return;
  }
  TChangeScope scope(*this);
  FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
}

void TStringList::Insert(int index, const String& s) {
  if (index < 0 || index > Count()) throw EListError(u"List index out of bounds (%d)", {index});
  TChangeScope scope(*this);
  FItems.insert(FItems.begin() + index, TItem{s, nullptr});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  TChangeScope scope(*this);
  FItems.erase(FItems.begin() + index);
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  TChangeScope scope(*this);
  FItems.clear();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  TChangeScope scope(*this);
  FItems = other.FItems;
  NameValueSeparator = other.NameValueSeparator;
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  StrictDelimiter = other.StrictDelimiter;
  FEncoding = other.FEncoding;
  FWriteBOM = other.FWriteBOM;
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  TChangeScope scope(*this);
  std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
}

void TStringList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  TChangeScope scope(*this);
  TItem item = std::move(FItems[static_cast<size_t>(from)]);
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, std::move(item));
}

int TStringList::IndexOf(const String& s) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i].Text, s)) return static_cast<int>(i);
  return -1;
}

int TStringList::IndexOfName(const String& name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    const String& s = FItems[i].Text;
    size_t p = s.find(NameValueSeparator);
    if (p != String::npos && SameText(StringView(s).substr(0, p), name)) return static_cast<int>(i);
  }
  return -1;
}

String TStringList::Names(int index) const {
  const String& s = Strings(index);
  size_t p = s.find(NameValueSeparator);
  return p == String::npos ? String() : s.substr(0, p);
}

String TStringList::ValueFromIndex(int index) const {
  if (index < 0) return String();
  const String& s = Strings(index);
  size_t p = s.find(NameValueSeparator);
  return p == String::npos ? String() : s.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, const String& value) {
  if (!value.empty()) {
    if (index < 0) index = Add(String());
    SetStrings(index, Names(index) + NameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

String TStringList::Values(const String& name) const {
  int i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStringList::SetValues(const String& name, const String& value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    String line = name + NameValueSeparator + value;
    if (i < 0) Add(line);
    else SetStrings(i, line);
  } else if (i >= 0) {
    Delete(i);
  }
}

String TStringList::Text() const {
  size_t total = 0;
  for (const auto& item : FItems) total += item.Text.size() + 2;
  String r;
  r.reserve(total);
  for (const auto& item : FItems) {
    r += item.Text;
    r += u"\r\n";
  }
  return r;
}

void TStringList::SetText(StringView text) {
  TChangeScope scope(*this);
  FItems.clear();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t start = i;
    while (i < n && text[i] != u'\r' && text[i] != u'\n') ++i;
    FItems.push_back(TItem{String(text.substr(start, i - start)), nullptr});
    if (i < n && text[i] == u'\r') ++i;
    if (i < n && text[i] == u'\n') ++i;
  }
}

namespace {

// The quoted form when the item needs one: blanks (unless strict), quotes or delimiters.
String DelimitedItem(const String& s, char16_t delimiter, char16_t quote, bool strict) {
  bool needsQuotes = false;
  for (char16_t c : s) {
    if (c == quote || c == delimiter || (!strict && c <= u' ') || c == u'\0') {
      needsQuotes = true;
      break;
    }
  }
  return needsQuotes ? QuotedStr(s, quote) : s;
}

}  // namespace

String TStringList::DelimitedText() const {
  if (FItems.size() == 1 && FItems[0].Text.empty()) return String(2, QuoteChar);
  String r;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i) r += Delimiter;
    r += DelimitedItem(FItems[i].Text, Delimiter, QuoteChar, StrictDelimiter);
  }
  return r;
}

void TStringList::SetDelimitedText(StringView text) {
  TChangeScope scope(*this);
  FItems.clear();
  const size_t n = text.size();
  size_t i = 0;
  auto blank = [&](size_t k) { return k < n && text[k] >= u'\x01' && text[k] <= u' '; };
  if (!StrictDelimiter)
    while (blank(i)) ++i;
  while (i < n) {
    String item;
    if (text[i] == QuoteChar) {
      ++i;
      while (i < n) {
        if (text[i] == QuoteChar) {
          if (i + 1 < n && text[i + 1] == QuoteChar) {
            item += QuoteChar;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      size_t start = i;
      while (i < n && text[i] != Delimiter && (StrictDelimiter || text[i] > u' ')) ++i;
      item.assign(text.substr(start, i - start));
    }
    FItems.push_back(TItem{std::move(item), nullptr});
    if (!StrictDelimiter)
      while (blank(i)) ++i;
    if (i < n && text[i] == Delimiter) {
      if (i + 1 == n) FItems.push_back(TItem{String(), nullptr});
      do {
        ++i;
      } while (!StrictDelimiter && blank(i));
    } else if (i < n && !StrictDelimiter && text[i] <= u' ') {
      ++i;  // a control character that ended the item
    }
  }
}

String TStringList::CommaText() const {
  TStringList& self = const_cast<TStringList&>(*this);
  char16_t d = Delimiter, q = QuoteChar;
  bool strict = StrictDelimiter;
  self.Delimiter = u',';
  self.QuoteChar = u'"';
  self.StrictDelimiter = false;
  String r = DelimitedText();
  self.Delimiter = d;
  self.QuoteChar = q;
  self.StrictDelimiter = strict;
  return r;
}

void TStringList::SetCommaText(StringView text) {
  char16_t d = Delimiter, q = QuoteChar;
  bool strict = StrictDelimiter;
  Delimiter = u',';
  QuoteChar = u'"';
  StrictDelimiter = false;
  TFinally restore([&] {
    Delimiter = d;
    QuoteChar = q;
    StrictDelimiter = strict;
  });
  SetDelimitedText(text);
}

void TStringList::Sort() {
  if (FItems.size() < 2) return;
  TChangeScope scope(*this);
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const TItem& a, const TItem& b) { return CompareText(a.Text, b.Text) < 0; });
}

void TStringList::LoadFromFile(StringView fileName, size_t limit) {
  TDecodedText decoded = DecodeText(ReadFileBytes(fileName, limit), DefaultAnsiCodePage());
  TChangeScope scope(*this);
  SetText(decoded.Text);
  FEncoding = decoded.Encoding;
  FWriteBOM = decoded.HasBOM;
}

void TStringList::SaveToFile(StringView fileName) const {
  WriteFileBytes(fileName, EncodeText(Text(), FEncoding, FWriteBOM, DefaultAnsiCodePage()));
}
