// Update scripts: loading, checking, editing, ordering and writing the XML document of
// versioned steps on top of pugixml.
#include "schema_upgrade/XMLDBVersions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <pugixml.hpp>

#include "rtl/scope_guard.h"
#include "rtl/textfile.h"
#include "rtl/variant.h"
#include "schema_upgrade/xml_writer.h"

namespace {

const TFBDBVersion ScriptVersion20(2, 0, 0, 0);
const char16_t* const DefaultScriptLanguage = u"SQL";

// Most names looked for differ from the one at hand in the first letter.
bool SameName(const char* name, const char* wanted) { return name[0] == wanted[0] && std::strcmp(name, wanted) == 0; }

// The first attribute of each name, in one pass over the node's attributes (pugixml's
// attribute() walks the list once per name).
template <size_t N>
std::array<pugi::xml_attribute, N> FindAttributes(const pugi::xml_node& node, const char* const (&names)[N]) {
  std::array<pugi::xml_attribute, N> found;
  for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute())
    for (size_t i = 0; i < N; ++i)
      if (!found[i] && SameName(attr.name(), names[i])) {
        found[i] = attr;
        break;
      }
  return found;
}

// The same for child elements.
template <size_t N>
std::array<pugi::xml_node, N> FindChildren(const pugi::xml_node& node, const char* const (&names)[N]) {
  std::array<pugi::xml_node, N> found;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    for (size_t i = 0; i < N; ++i)
      if (!found[i] && SameName(child.name(), names[i])) {
        found[i] = child;
        break;
      }
  }
  return found;
}

// Missing means empty.
String AttrText(const pugi::xml_attribute& attr) { return Utf8ToString(attr.value()); }

// Four-part version text; short ASCII (every real one) without a heap copy.
TFBDBVersion VersionAttr(const pugi::xml_attribute& attr) {
  const char* text = attr.value();
  char16_t buffer[32];
  size_t n = 0;
  for (; n < 32 && text[n] && !(text[n] & 0x80); ++n) buffer[n] = static_cast<char16_t>(text[n]);
  if (!text[n]) return TFBDBVersion::FromString(StringView(buffer, n));
  return TFBDBVersion::FromString(Utf8ToString(text));
}

// Model text as UTF-8 for the writer, in a buffer kept from one call to the next.
class TUtf8Scratch {
 public:
  std::string_view operator()(StringView text) {
    if (FText.size() < text.size() * 3) FText.resize(text.size() * 3);
    FLength = static_cast<size_t>(StringToUtf8(text, FText.data()) - FText.data());
    return Text();
  }
  std::string_view Text() const { return std::string_view(FText.data(), FLength); }

 private:
  std::vector<char> FText;
  size_t FLength = 0;
};

// The text of an element made of text and CDATA only. The writer splits a CDATA section at
// "]]>", so adjacent text nodes are joined rather than refused.
String ElementText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
      throw EXMLDocError(u"Element \"%s\" does not contain a single text node",
                         {Utf8ToString(node.name())});
    text += child.value();
  }
  return Utf8ToString(text);
}

// Text of an optional child element; missing means empty.
String ChildText(const pugi::xml_node& child) { return child ? ElementText(child) : String(); }

// An element holding the text; an empty text leaves it empty ("<NAME />").
void TextElement(TXMLWriter& writer, std::string_view name, std::string_view text) {
  writer.BeginElement(name);
  if (!text.empty()) writer.Text(text);
  writer.EndElement();
}

// "true"/"false" in any letter case, or a number (0 is false).
bool EnabledAttr(const pugi::xml_attribute& attr) {
  if (!attr) return true;
  String text = Utf8ToString(attr.value());
  if (SameText(text, u"true")) return true;
  if (SameText(text, u"false")) return false;
  int64_t number;
  if (TryStrToInt64(text, number)) return number != 0;
  double real;
  if (TryStrToFloat(text, real)) return real != 0;
  throw EConvertError(u"'%s' is not a valid boolean value", {text});
}

// Position of a parse error as line and column of the text handed to the parser.
void LineAndColumn(std::string_view text, ptrdiff_t offset, int& line, int& column) {
  line = 1;
  column = 1;
  size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)), text.size());
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {  // CR LF, CR and LF each end one line
      if (c == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
}

// File bytes as UTF-8 for the parser: a byte-order mark selects UTF-8 or UTF-16, without
// one the ANSI code page. start: where the text begins (a UTF-8 mark stays in front of it
// rather than the whole text being moved).
std::string FileTextAsUtf8(std::string bytes, size_t& start) {
  start = 0;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    start = 3;
    return bytes;
  }
  const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (!utf16 && IsAscii(bytes)) return bytes;
  return StringToUtf8(DecodeText(bytes, DefaultAnsiCodePage()).Text);
}

// Date-time reading: day.month[.year] and an optional H:mm[:ss[.zzz]], or the time alone;
// in UTF-16 for callers, in UTF-8 straight from the document.
template <typename CharT>
class TDateTimeScanner {
 public:
  explicit TDateTimeScanner(std::basic_string_view<CharT> s) : FText(s) {}

  bool Scan(TDateTime& value) {
    FPos = 0;
    TDateTime date = 0, time = 0;
    if (ScanDate(date)) {
      SkipBlanks();
      if (AtEnd() || ScanTime(time)) {
        value = date >= 0 ? date + time : date - time;
        return true;
      }
    }
    FPos = 0;
    if (ScanTime(time)) {
      value = time;
      return true;
    }
    return false;
  }

 private:
  bool AtEnd() const { return FPos >= FText.size(); }
  void SkipBlanks() {
    while (!AtEnd() && FText[FPos] == u' ') ++FPos;
  }
  bool ScanChar(char16_t c) {
    SkipBlanks();
    if (AtEnd() || FText[FPos] != c) return false;
    ++FPos;
    return true;
  }
  bool ScanNumber(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (!AtEnd() && FText[FPos] >= u'0' && FText[FPos] <= u'9') {
      if (digits >= 9) return false;
      value = value * 10 + (FText[FPos] - u'0');
      ++digits;
      ++FPos;
    }
    return digits > 0;
  }
  bool ScanDate(TDateTime& date) {
    int day, month, year, digits;
    if (!ScanNumber(day, digits) || !ScanChar(u'.') || !ScanNumber(month, digits)) return false;
    auto currentYear = [] {
      int y, m, d;
      DecodeDate(Now(), y, m, d);
      return y;
    };
    if (ScanChar(u'.')) {
      if (!ScanNumber(year, digits)) return false;
      if (digits <= 2) {  // two-digit years: the century window of the runtime, 50 years
        int century = currentYear() - 50;
        year += century / 100 * 100;
        if (year < century) year += 100;
      }
    } else {
      year = currentYear();
    }
    return TryEncodeDate(year, month, day, date);
  }
  bool ScanTime(TDateTime& time) {
    int hour, minute, second = 0, msec = 0, digits;
    if (!ScanNumber(hour, digits) || !ScanChar(u':') || !ScanNumber(minute, digits)) return false;
    if (ScanChar(u':')) {
      if (!ScanNumber(second, digits)) return false;
      if (ScanChar(u'.') && !ScanNumber(msec, digits)) return false;
    }
    SkipBlanks();
    return AtEnd() && TryEncodeTime(hour, minute, second, msec, time);
  }

  std::basic_string_view<CharT> FText;
  size_t FPos = 0;
};

// The form XMLDBDateTimeToStr writes ("1.11.2016 19:27:32"), which nearly every document
// holds, read without the general scanner; false for anything else.
bool ScanWrittenDateTime(const char* p, TDateTime& value) {
  auto number = [&p](int minDigits, int maxDigits, int& result) {
    int digits = 0;
    result = 0;
    for (; digits < maxDigits && *p >= '0' && *p <= '9'; ++digits) result = result * 10 + (*p++ - '0');
    return digits >= minDigits;
  };
  auto separator = [&p](char c) {
    if (*p != c) return false;
    ++p;
    return true;
  };
  int day, month, year, hour, minute, second;
  TDateTime date, time;
  if (!number(1, 2, day) || !separator('.') || !number(1, 2, month) || !separator('.') || !number(4, 4, year) ||
      !separator(' ') || !number(1, 2, hour) || !separator(':') || !number(2, 2, minute) || !separator(':') ||
      !number(2, 2, second) || *p != '\0')
    return false;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  value = date >= 0 ? date + time : date - time;
  return true;
}

// A required date-time attribute; a missing one fails as the null value it reads as.
TDateTime TimeAttr(const pugi::xml_attribute& attr) {
  if (!attr)
    throw EVariantTypeCastError(u"Could not convert variant of type (%s) into type (%s)",
                                {VarTypeAsText(varNull), VarTypeAsText(varDate)});
  TDateTime value = 0;
  if (!ScanWrittenDateTime(attr.value(), value) && !TDateTimeScanner<char>(attr.value()).Scan(value))
    throw EConvertError(u"'%s' is not a valid date and time", {Utf8ToString(attr.value())});
  return value;
}

}  // namespace

namespace {

// "%d.%d.%.4d %d:%.2d:%.2d", written out by hand: every step of a script has two.
std::string_view FormatDateTime(TDateTime value, char (&buffer)[40]) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  char* p = buffer;
  auto two = [&p](int number) {  // 0..99
    *p++ = static_cast<char>('0' + number / 10);
    *p++ = static_cast<char>('0' + number % 10);
  };
  auto upToTwo = [&p, &two](int number) {
    if (number < 10)
      *p++ = static_cast<char>('0' + number);
    else
      two(number);
  };
  upToTwo(day), *p++ = '.', upToTwo(month), *p++ = '.';
  if (year >= 1000 && year <= 9999) {
    two(year / 100), two(year % 100);
  } else {  // at least four digits, and a sign
    if (year < 0) *p++ = '-';
    char digits[12];
    int n = 0;
    for (unsigned rest = year < 0 ? 0u - static_cast<unsigned>(year) : static_cast<unsigned>(year); rest > 0 || n < 4;
         rest /= 10)
      digits[n++] = static_cast<char>('0' + rest % 10);
    while (n > 0) *p++ = digits[--n];
  }
  *p++ = ' ', upToTwo(hour), *p++ = ':', two(minute), *p++ = ':', two(second);
  return std::string_view(buffer, static_cast<size_t>(p - buffer));
}

}  // namespace

String XMLDBDateTimeToStr(TDateTime value) {
  char buffer[40];
  return Utf8ToString(FormatDateTime(value, buffer));
}

TDateTime XMLDBStrToDateTime(StringView text) {
  TDateTime value = 0;
  if (!TDateTimeScanner<char16_t>(text).Scan(value))
    throw EConvertError(u"'%s' is not a valid date and time", {text});
  return value;
}

// ---------------------------------------------------------------------------------------
// TXMLDBVersion

TXMLDBVersion::TXMLDBVersion(TXMLDBVersions& collection, const TFBDBVersion& version)
    : FCollection(&collection), FVersion(version), FCreatedTime(collection.StepTime()), FModifiedTime(FCreatedTime) {}

TXMLDBVersion::~TXMLDBVersion() = default;

TXMLDBScript& TXMLDBVersion::OwnerScript() const { return FCollection->Owner(); }

// Most loaded scripts are only ever written back, so the lines are made when first read.
const TStringList& TXMLDBVersion::Script() const {
  if (FScriptSource) {
    FScript.SetText(Utf8ToString(FScriptText));
    FScriptText = std::string_view();
    FScriptSource.reset();
  }
  return FScript;
}

void TXMLDBVersion::SetVersion(const TFBDBVersion& value) {
  if (value == FVersion) return;
  if (FCollection->VersionTaken(value, this))
    throw EXMLDBVersionsError(u"Version %s allready exists", {value.ToString(4)});
  FCollection->VersionChanging(*this, value);  // stores it and keeps the list in order
  Changed();
}

void TXMLDBVersion::SetCondition(const String& value) {
  if (value == FCondition) return;
  FCondition = value;
  Changed();
}

void TXMLDBVersion::SetScriptLanguage(const String& value) {
  if (value == FScriptLanguage) return;
  FScriptLanguage = value;
  Changed();
}

void TXMLDBVersion::SetScript(const TStringList& value) {
  Script();
  bool same = value.Count() == FScript.Count();
  for (int i = 0; same && i < value.Count(); ++i) same = value[i] == FScript[i];
  if (same) return;
  FScript.Assign(value);
  Changed();
}

void TXMLDBVersion::SetScriptText(StringView text) {
  TStringList lines;
  lines.SetText(text);
  SetScript(lines);
}

void TXMLDBVersion::SetDescription(const String& value) {
  if (value == FDescription) return;
  FDescription = value;
  Changed();
}

void TXMLDBVersion::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  Changed();
}

void TXMLDBVersion::Changed() {
  FModified = true;
  FModifiedTime = FCollection->StepTime();
  TXMLDBScript& script = OwnerScript();
  if (script.OnVersionItemChanged) script.OnVersionItemChanged(script, *this);
}

void TXMLDBVersion::AssignTo(TXMLDBVersion& dest) const {
  if (&dest == this) return;
  if (dest.FVersion != FVersion) {
    // Two steps of one list never share a version.
    if (dest.FCollection->VersionTaken(FVersion, &dest))
      throw EXMLDBVersionsError(u"Version %s allready exists", {FVersion.ToString(4)});
    dest.FCollection->VersionChanging(dest, FVersion);
  }
  dest.FCondition = FCondition;
  dest.FScriptLanguage = FScriptLanguage;
  dest.Script();  // drops the text it was loaded with
  dest.FScript.Assign(Script());
  dest.FSignature = FSignature;
  dest.FCreatedTime = FCreatedTime;
  dest.FModifiedTime = FModifiedTime;
  dest.FDescription = FDescription;
  dest.FEnabled = FEnabled;
  dest.FModified = false;
  dest.CreateSignature();
}

void TXMLDBVersion::CreateSignature() {
  TXMLDBScript& script = OwnerScript();
  if (script.OnCreateSignature) script.OnCreateSignature(*this, FSignature);
}

bool TXMLDBVersion::CheckSignature() {
  TXMLDBScript& script = OwnerScript();
  if (!script.OnCheckSignature) return true;
  bool isOK = false;
  script.OnCheckSignature(*this, FSignature, isOK);
  return isOK;
}

void TXMLDBVersion::LoadFromNode(const pugi::xml_node& node, const std::shared_ptr<const std::string>& source) {
  LoadFromNode(node, VersionAttr(node.attribute("VERSION")), source);
}

void TXMLDBVersion::LoadFromNode(const pugi::xml_node& node, const TFBDBVersion& version,
                                 const std::shared_ptr<const std::string>& source) {
  TXMLDBScript& script = OwnerScript();
  const bool layout20 = script.ScriptVersion() >= ScriptVersion20;
  enum { aCreated, aModified, aCondition, aDescription, aEnabled, aLanguage };
  const auto attrs = FindAttributes(node, {"CREATED_TIME", "MODIFIED_TIME", "SQL_CONDITION", "DESCRIPTION",
                                           "ENABLED", "SCRIPT_LANGUAGE"});
  enum { cCondition, cSignature, cScript };
  const auto children = FindChildren(node, {"SQL_CONDITION", "SIGNATURE", "SQL_SCRIPT"});

  // The version goes through the checked setter; every loaded step counts as changed
  // once, also when it already has its number (as a step of a load has).
  if (version != FVersion) {
    SetVersion(version);
  } else {
    if (FCollection->VersionTaken(version, this))
      throw EXMLDBVersionsError(u"Version %s allready exists", {version.ToString(4)});
    Changed();
  }

  // The rest is the document's as it stands, times included.
  FCreatedTime = TimeAttr(attrs[aCreated]);
  FModifiedTime = TimeAttr(attrs[aModified]);
  FCondition = layout20 ? ChildText(children[cCondition]) : AttrText(attrs[aCondition]);
  FDescription = AttrText(attrs[aDescription]);
  FEnabled = EnabledAttr(attrs[aEnabled]);
  FScriptLanguage = attrs[aLanguage] ? AttrText(attrs[aLanguage]) : String(DefaultScriptLanguage);
  const pugi::xml_node sqlScript = children[cScript];
  if (!sqlScript) throw EXMLDBVersionsError(u"XML node %s missing", {u"SQL_SCRIPT"});
  // One text or CDATA node of valid UTF-8 stays where the parser left it (line breaks
  // already LF) until Script() is asked for; anything else is taken over now.
  pugi::xml_node only = sqlScript.first_child();
  std::string_view text;
  const bool keep = source && only && !only.next_sibling() &&
                    (only.type() == pugi::node_cdata || only.type() == pugi::node_pcdata) &&
                    IsValidUtf8(text = only.value());
  FScript.Clear();
  FScriptSource.reset();
  if (keep) {
    FScriptText = text;
    FScriptSource = source;
  } else {
    FScriptText = std::string_view();
    FScript.SetText(ElementText(sqlScript));
  }

  // Signatures exist from layout 2.0 on.
  if (layout20) {
    FSignature = ChildText(children[cSignature]);
    if (!CheckSignature())
      throw EXMLDBVersionsError(script.Name + u"\r\n" +
                                Format(u"Nesouhlasí podpis verze %s", {VersionString()}));
  }
}

void TXMLDBVersion::PrefetchStep() const {
  for (size_t offset = 0; offset < sizeof *this; offset += 64)
    __builtin_prefetch(reinterpret_cast<const char*>(this) + offset);
}

void TXMLDBVersion::PrefetchTexts(bool script) const {
  __builtin_prefetch(FDescription.data());
  if (!script) return;
  for (size_t offset = 0; offset < FScriptText.size() && offset < 256; offset += 64)
    __builtin_prefetch(FScriptText.data() + offset);
}

void TXMLDBVersion::SaveToNode(TXMLWriter& root) {
  const bool layout20 = OwnerScript().ScriptVersion() >= ScriptVersion20;
  TUtf8Scratch utf8, description;
  char buffer[40];
  root.BeginElement("VERSION_ITEM");
  char versionBuffer[TFBDBVersion::kTextSize];
  root.PlainAttribute("VERSION", FVersion.ToText(versionBuffer));
  root.PlainAttribute("CREATED_TIME", FormatDateTime(FCreatedTime, buffer));
  root.PlainAttribute("MODIFIED_TIME", FormatDateTime(FModifiedTime, buffer));
  root.Attribute("DESCRIPTION", description(FDescription));
  root.PlainAttribute("ENABLED", FEnabled ? "true" : "false");
  root.Attribute("SCRIPT_LANGUAGE", utf8(FScriptLanguage));
  if (!layout20) root.Attribute("SQL_CONDITION", utf8(FCondition));

  if (layout20) TextElement(root, "SQL_CONDITION", utf8(FCondition));
  TextElement(root, "DESCRIPTION", description.Text());
  if (layout20) {
    CreateSignature();
    TextElement(root, "SIGNATURE", utf8(FSignature));
  }
  // Every line followed by a line break, as Text() would end it.
  root.BeginElement("SQL_SCRIPT");
  root.BeginCData();
  if (FScriptSource) {
    root.CDataText(FScriptText);
    if (!FScriptText.empty() && FScriptText.back() != '\n') root.CDataText("\n");
  } else {
    for (int i = 0; i < FScript.Count(); ++i) {
      root.CDataText(utf8(FScript[i]));
      root.CDataText("\n");
    }
  }
  root.EndCData();
  root.EndElement();
  root.EndElement();
}

// ---------------------------------------------------------------------------------------
// TXMLDBVersions

namespace {
bool VersionLess(const std::unique_ptr<TXMLDBVersion>& item, int64_t value) {
  return item->Version().Value() < value;
}
}  // namespace

TXMLDBVersions::~TXMLDBVersions() { DestroyItems(); }

// The steps lie scattered in memory (made in document order, kept in version order):
// asking for the next ones ahead of the visit hides most of the wait for them.
template <typename F>
void TXMLDBVersions::ForEachFetchingAhead(bool scripts, F&& visit) {
  const size_t count = FItems.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 < count) FItems[i + 2]->PrefetchStep();
    if (i + 1 < count) FItems[i + 1]->PrefetchTexts(scripts);
    visit(FItems[i]);
  }
}

void TXMLDBVersions::DestroyItems() {
  ForEachFetchingAhead(false, [](std::unique_ptr<TXMLDBVersion>& item) { item.reset(); });
  FItems.clear();
}

TXMLDBVersion& TXMLDBVersions::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (%d)", {index});
  return *FItems[index];
}

TXMLDBVersion& TXMLDBVersions::Add() {
  TFBDBVersion version(1, 0, 0, 0);
  if (TXMLDBVersion* last = Last()) {
    version = last->Version();
    version.SetMinor(static_cast<uint16_t>(version.Minor() + 1));
  }
  // Minor wraps at 65535 and may land on a step that exists. While loading the number is
  // replaced at once (and checked then); otherwise two steps would share a version.
  if (!FDeferSort && VersionTaken(version, nullptr))
    throw EXMLDBVersionsError(u"Version %s allready exists", {version.ToString(4)});
  return Insert(version);
}

TXMLDBVersion& TXMLDBVersions::Insert(const TFBDBVersion& version) {
  auto item = std::unique_ptr<TXMLDBVersion>(new TXMLDBVersion(*this, version));
  TXMLDBVersion& result = *item;
  if (FDeferSort) {
    FItems.push_back(std::move(item));
    IndexAdd(result);
  } else {
    auto at = std::lower_bound(FItems.begin(), FItems.end(), version.Value(), VersionLess);
    FItems.insert(at, std::move(item));
  }
  ItemsChanged();
  return result;
}

void TXMLDBVersions::Delete(int index) {
  TXMLDBVersion& item = Items(index);  // index check
  if (FDeferSort) IndexRemove(item);
  FItems.erase(FItems.begin() + index);
  ItemsChanged();
}

void TXMLDBVersions::Remove(TXMLDBVersion& item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
}

void TXMLDBVersions::Clear() {
  if (FItems.empty()) return;
  DestroyItems();
  FLoadIndex.clear();
  FLoadLast = nullptr;
  ItemsChanged();
}

void TXMLDBVersions::ItemsChanged() {
  if (FState != vsLoading) FOwner->SetModified(true);
}

int TXMLDBVersions::IndexOf(const TXMLDBVersion& item) const {
  if (FDeferSort) {  // unsorted while loading; the step looked for is usually the newest
    for (size_t i = FItems.size(); i-- > 0;)
      if (FItems[i].get() == &item) return static_cast<int>(i);
    return -1;
  }
  auto it = std::lower_bound(FItems.begin(), FItems.end(), item.Version().Value(), VersionLess);
  for (; it != FItems.end() && (*it)->Version() == item.Version(); ++it)
    if (it->get() == &item) return static_cast<int>(it - FItems.begin());
  return -1;
}

// Every version change goes through VersionChanging, so the list is always in order and
// the highest step is simply the last one.
TXMLDBVersion* TXMLDBVersions::Last() {
  if (FDeferSort) return FLoadLast;
  return FItems.empty() ? nullptr : FItems.back().get();
}

TXMLDBVersion* TXMLDBVersions::FindVersion(const TFBDBVersion& version) const {
  if (FDeferSort) {
    auto it = FLoadIndex.find(version.Value());
    return it != FLoadIndex.end() ? it->second : nullptr;
  }
  auto it = std::lower_bound(FItems.begin(), FItems.end(), version.Value(), VersionLess);
  return it != FItems.end() && (*it)->Version() == version ? it->get() : nullptr;
}

bool TXMLDBVersions::VersionTaken(const TFBDBVersion& version, const TXMLDBVersion* except) const {
  if (FDeferSort) {
    auto [from, to] = FLoadIndex.equal_range(version.Value());
    return std::any_of(from, to, [except](const auto& entry) { return entry.second != except; });
  }
  auto it = std::lower_bound(FItems.begin(), FItems.end(), version.Value(), VersionLess);
  for (; it != FItems.end() && (*it)->Version() == version; ++it)
    if (it->get() != except) return true;
  return false;
}

// Sorted by a list of (version, position) rather than through the steps themselves, which
// lie scattered in memory after a load in document order.
void TXMLDBVersions::Sort() {
  std::vector<std::pair<int64_t, size_t>> keys(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i) keys[i] = {FItems[i]->Version().Value(), i};
  if (std::is_sorted(keys.begin(), keys.end())) return;
  std::sort(keys.begin(), keys.end());
  std::vector<std::unique_ptr<TXMLDBVersion>> sorted(FItems.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = std::move(FItems[keys[i].second]);
  FItems.swap(sorted);
}

void TXMLDBVersions::VersionChanging(TXMLDBVersion& item, const TFBDBVersion& newVersion) {
  if (FDeferSort) {
    IndexRemove(item);
    item.FVersion = newVersion;
    IndexAdd(item);
    return;
  }
  int index = IndexOf(item);
  if (index < 0) {  // not listed (cannot happen for a step made by Add)
    item.FVersion = newVersion;
    return;
  }
  std::unique_ptr<TXMLDBVersion> owned = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
  owned->FVersion = newVersion;
  auto at = std::lower_bound(FItems.begin(), FItems.end(), newVersion.Value(), VersionLess);
  FItems.insert(at, std::move(owned));
}

void TXMLDBVersions::LoadFromNode(const pugi::xml_node& root, const std::shared_ptr<const std::string>& source) {
  FLoadTime = Now();  // one clock reading for every step of the load
  FState = vsLoading;
  FDeferSort = true;
  TFinally idle([this] { EndLoading(); });
  size_t expected = FItems.size();
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) ++expected;
  FLoadIndex.reserve(expected);
  for (auto& item : FItems) IndexAdd(*item);
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "VERSION_ITEM") != 0) continue;
    // Made with the number it is about to read rather than one Add would give it, which
    // saves moving it in the index at once.
    const TFBDBVersion version = VersionAttr(child.attribute("VERSION"));
    TXMLDBVersion& item = Insert(version);
    TOnFailure drop([&] { Remove(item); });
    item.LoadFromNode(child, version, source);
  }
}

// The highest step is kept at hand: Add asks for it, and a hash index has no order.
void TXMLDBVersions::IndexAdd(TXMLDBVersion& item) {
  FLoadIndex.emplace(item.Version().Value(), &item);
  if (!FLoadLast || item.Version().Value() >= FLoadLast->Version().Value()) FLoadLast = &item;
}

void TXMLDBVersions::IndexRemove(TXMLDBVersion& item) {
  auto [from, to] = FLoadIndex.equal_range(item.Version().Value());
  for (auto it = from; it != to; ++it)
    if (it->second == &item) {
      FLoadIndex.erase(it);
      break;
    }
  if (FLoadLast != &item) return;
  FLoadLast = nullptr;
  for (const auto& [value, other] : FLoadIndex)
    if (!FLoadLast || value > FLoadLast->Version().Value()) FLoadLast = other;
}

// Back to idle with the list in order, also after a failed load.
void TXMLDBVersions::EndLoading() {
  FDeferSort = false;
  FLoadIndex.clear();
  FLoadLast = nullptr;
  Sort();
  FState = vsIdle;
}

void TXMLDBVersions::SaveToNode(TXMLWriter& root) {
  if (std::any_of(FItems.begin(), FItems.end(), [](const auto& item) { return item->Modified(); }))
    FOwner->SetModified(true);
  FState = vsSaving;
  TFinally idle([this] { FState = vsIdle; });
  Sort();
  ForEachFetchingAhead(true, [&root](std::unique_ptr<TXMLDBVersion>& item) { item->SaveToNode(root); });
}

// ---------------------------------------------------------------------------------------
// TXMLDBScript

TXMLDBScript::TXMLDBScript(const String& name)
    : Name(name),
      FVersions(std::make_unique<TXMLDBVersions>(*this)),
      FXML(std::make_unique<TStringList>()),
      FXMLDocument(std::make_unique<pugi::xml_document>()) {
  Clear();
}

TXMLDBScript::~TXMLDBScript() = default;

void TXMLDBScript::Clear() {
  FScriptVersion = ScriptVersion20;
  FProjectName.clear();
  FModifiedTime = Now();
  FCreatedTime = FModifiedTime;
  FDescription.clear();
  FVersions->Clear();
  SetModified(false);
}

void TXMLDBScript::SetProjectName(const String& value) {
  if (value == FProjectName) return;
  FProjectName = value;
  FModified = true;
}

void TXMLDBScript::SetDescription(const String& value) {
  if (value == FDescription) return;
  FDescription = value;
  FModified = true;
}

void TXMLDBScript::SetCreatedTime(TDateTime value) {
  FCreatedTime = value;
  if (FCreatedTime > FModifiedTime) FModifiedTime = FCreatedTime;
}

void TXMLDBScript::SetModified(bool value) {
  FModified = value;
  if (value) {
    FModifiedTime = Now();
  } else {
    for (int i = 0; i < FVersions->Count(); ++i) FVersions->Items(i).SetModified(false);
  }
}

const TStringList& TXMLDBScript::XML() {
  SaveToStrings(*FXML);
  return *FXML;
}

void TXMLDBScript::SetXML(const TStringList& lines) {
  LoadFromStrings(lines);
  if (&lines != FXML.get()) FXML->Assign(lines);
}

// The file is decoded straight into the parser's buffer; writing streams the document into
// the file with the same text the line list would hold.
void TXMLDBScript::LoadFromFile(StringView fileName) {
  size_t start;
  std::string text = FileTextAsUtf8(ReadFileBytes(fileName), start);
  LoadFromUtf8(std::move(text), start);
  SetModified(false);
}

void TXMLDBScript::SaveToFile(StringView fileName) {
  TFileBytesWriter file(fileName);
  file.Write("\xEF\xBB\xBF");
  TXMLWriter writer([&file](std::string_view piece) { file.Write(piece); }, "\r\n");
  WriteDocument(writer);
  writer.Flush();
  file.Commit();
}

void TXMLDBScript::LoadFromStrings(const TStringList& lines) { LoadFromUtf8(StringToUtf8(lines.Text()), 0); }

void TXMLDBScript::LoadFromUtf8(std::string text, size_t start) {
  // The steps' scripts may stay in this buffer after the parse (see TXMLDBVersion::Script).
  auto source = std::make_shared<std::string>(std::move(text));
  char* const data = source->data() + start;
  const size_t size = source->size() - start;
  pugi::xml_document& doc = *FXMLDocument;
  TFinally deactivate([&doc] { doc.reset(); });

  // Parse. The text is already decoded, so the declared encoding plays no part.
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(data, size, pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    int line, column;
    LineAndColumn(std::string_view(data, size), parsed.offset, line, column);
    throw EXMLDocError(u"%s (line %d, column %d)", {Utf8ToString(parsed.description()), line, column});
  }

  // Drop the old steps.
  FVersions->Clear();

  // Header of the document element, whatever its name.
  pugi::xml_node root = doc.document_element();
  enum { aVersion, aProject, aModified, aCreated, aDescription };
  const auto attrs = FindAttributes(root, {"VERSION", "PROJECT_NAME", "MODIFIED_TIME", "CREATED_TIME", "DESCRIPTION"});
  FScriptVersion = attrs[aVersion] ? VersionAttr(attrs[aVersion]) : TFBDBVersion(1, 0, 0, 0);

  // Header attributes.
  SetProjectName(AttrText(attrs[aProject]));
  SetModifiedTime(TimeAttr(attrs[aModified]));
  SetCreatedTime(TimeAttr(attrs[aCreated]));
  SetDescription(AttrText(attrs[aDescription]));

  // The steps.
  FVersions->LoadFromNode(root, source);
}

void TXMLDBScript::SaveToStrings(TStringList& lines) {
  std::string text;
  TXMLWriter writer([&text](std::string_view piece) { text.append(piece); }, "\n");
  WriteDocument(writer);
  writer.Flush();

  // The text, line by line.
  lines.BeginUpdate();
  TFinally endUpdate([&lines] { lines.EndUpdate(); });
  lines.SetText(Utf8ToString(text));

  // A declaration without an encoding gets the one the text is written in.
  if (lines.Count() > 0 && StartsText(u"<?xml", lines[0]) && !ContainsText(lines[0], u"encoding"))
    lines.SetStrings(0, u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void TXMLDBScript::WriteDocument(TXMLWriter& writer) {
  // The declaration, with the encoding (so that the line form's patching of a declaration
  // without one never applies to the file form).
  writer.Declaration();

  // Always written in layout 2.0.
  FScriptVersion = ScriptVersion20;
  TUtf8Scratch utf8;
  char buffer[40];
  writer.BeginElement("DATABASE_UPDATE");
  writer.Attribute("VERSION", utf8(ScriptVersionStr()));
  writer.Attribute("PROJECT_NAME", utf8(FProjectName));
  writer.Attribute("DESCRIPTION", utf8(FDescription));
  writer.PlainAttribute("CREATED_TIME", FormatDateTime(FCreatedTime, buffer));
  writer.PlainAttribute("MODIFIED_TIME", FormatDateTime(FModifiedTime, buffer));

  // The steps, in order.
  FVersions->SaveToNode(writer);
  writer.EndElement();
}

void TXMLDBScript::GetScript(TStringList& AScript) {
  if (BeforeScript) BeforeScript(*this, AScript);
  for (int i = 0; i < FVersions->Count(); ++i) {
    TXMLDBVersion& step = FVersions->Items(i);
    if (!step.Enabled()) continue;
    bool accept = true;
    if (BeforeVersionScript) BeforeVersionScript(*this, step, AScript, accept);
    if (!accept) continue;
    AScript.AddStrings(step.Script());
    if (AfterVersionScript) AfterVersionScript(*this, step, AScript);
  }
  if (AfterScript) AfterScript(*this, AScript);
}
