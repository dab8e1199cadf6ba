// Update scripts: loading, checking, editing, ordering and writing the XML document of
// versioned steps on top of pugixml.
#include "schema_upgrade/XMLDBVersions.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

#include "rtl/scope_guard.h"
#include "rtl/textfile.h"
#include "rtl/variant.h"

namespace {

const TFBDBVersion ScriptVersion20(2, 0, 0, 0);
const char16_t* const DefaultScriptLanguage = u"SQL";

String AttrText(const pugi::xml_node& node, const char* name) {
  return Utf8ToString(node.attribute(name).value());
}

void SetAttr(pugi::xml_node& node, const char* name, StringView value) {
  node.append_attribute(name).set_value(StringToUtf8(value).c_str());
}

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
String ChildText(const pugi::xml_node& node, const char* name) {
  pugi::xml_node child = node.child(name);
  return child ? ElementText(child) : String();
}

void AddTextElement(pugi::xml_node& parent, const char* name, StringView text) {
  pugi::xml_node element = parent.append_child(name);
  if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(StringToUtf8(text).c_str());
}

// A required date-time attribute; a missing one fails as the null value it reads as.
TDateTime TimeAttr(const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr)
    throw EVariantTypeCastError(u"Could not convert variant of type (%s) into type (%s)",
                                {VarTypeAsText(varNull), VarTypeAsText(varDate)});
  return XMLDBStrToDateTime(Utf8ToString(attr.value()));
}

// "true"/"false" in any letter case, or a number (0 is false).
bool EnabledAttr(const pugi::xml_node& node) {
  pugi::xml_attribute attr = node.attribute("ENABLED");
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
void LineAndColumn(const std::string& text, ptrdiff_t offset, int& line, int& column) {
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

struct TUtf8Writer : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// The document's text as the file holds it: every line ended by CR LF, as the line list
// writes it.
struct TCrLfWriter : pugi::xml_writer {
  std::string Text;
  bool AfterCR = false;
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    const char* end = p + size;
    if (size > 0 && !std::memchr(p, '\r', size)) {  // the usual case: LF breaks only
      if (AfterCR && *p == '\n') ++p;
      AfterCR = false;
      while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
        Text.append(p, static_cast<size_t>(lf - p));
        Text.append("\r\n", 2);
        p = lf + 1;
      }
      Text.append(p, static_cast<size_t>(end - p));
      return;
    }
    while (p < end) {
      const char* brk = p;
      while (brk < end && *brk != '\n' && *brk != '\r') ++brk;
      if (brk > p) AfterCR = false;
      Text.append(p, static_cast<size_t>(brk - p));
      if (brk == end) break;
      if (*brk == '\n' && AfterCR) {
        AfterCR = false;  // the LF of a CR LF already written
      } else {
        Text.append("\r\n", 2);
        AfterCR = *brk == '\r';
      }
      p = brk + 1;
    }
  }
};

// File bytes as UTF-8 for the parser: a byte-order mark selects UTF-8 or UTF-16, without
// one the ANSI code page.
std::string FileTextAsUtf8(std::string bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.erase(0, 3);
  const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (!utf16 && IsAscii(bytes)) return bytes;
  return StringToUtf8(DecodeText(bytes, DefaultAnsiCodePage()).Text);
}

// Date-time reading: day.month[.year] and an optional H:mm[:ss[.zzz]], or the time alone.
class TDateTimeScanner {
 public:
  explicit TDateTimeScanner(StringView s) : FText(s) {}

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

  StringView FText;
  size_t FPos = 0;
};

}  // namespace

// "%d.%d.%.4d %d:%.2d:%.2d", written out by hand: every step of a script has two.
String XMLDBDateTimeToStr(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  char16_t buffer[40];
  char16_t* p = buffer;
  auto put = [&p](int number, int minDigits) {
    if (number < 0) {
      *p++ = u'-';
      number = -number;
    }
    char16_t digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char16_t>(u'0' + number % 10);
      number /= 10;
    } while (number > 0);
    while (n < minDigits) digits[n++] = u'0';
    while (n > 0) *p++ = digits[--n];
  };
  put(day, 1), *p++ = u'.', put(month, 1), *p++ = u'.', put(year, 4), *p++ = u' ';
  put(hour, 1), *p++ = u':', put(minute, 2), *p++ = u':', put(second, 2);
  return String(buffer, static_cast<size_t>(p - buffer));
}

TDateTime XMLDBStrToDateTime(StringView text) {
  TDateTime value = 0;
  if (!TDateTimeScanner(text).Scan(value))
    throw EConvertError(u"'%s' is not a valid date and time", {text});
  return value;
}

// ---------------------------------------------------------------------------------------
// TXMLDBVersion

TXMLDBVersion::TXMLDBVersion(TXMLDBVersions& collection, const TFBDBVersion& version)
    : FCollection(&collection), FVersion(version), FCreatedTime(collection.StepTime()), FModifiedTime(FCreatedTime) {}

TXMLDBVersion::~TXMLDBVersion() = default;

TXMLDBScript& TXMLDBVersion::OwnerScript() const { return FCollection->Owner(); }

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
  dest.FScript.Assign(FScript);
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

void TXMLDBVersion::LoadFromNode(const pugi::xml_node& node) {
  TXMLDBScript& script = OwnerScript();
  const bool layout20 = script.ScriptVersion() >= ScriptVersion20;

  // 1. The version goes through the checked setter; every loaded step counts as changed
  //    once, also when its number happens to be the one Add gave it.
  TFBDBVersion version = TFBDBVersion::FromString(AttrText(node, "VERSION"));
  if (version != FVersion) {
    SetVersion(version);
  } else {
    if (FCollection->VersionTaken(version, this))  // Add's number wrapped onto a step
      throw EXMLDBVersionsError(u"Version %s allready exists", {version.ToString(4)});
    Changed();
  }

  // 2.-4. The rest is the document's as it stands, times included.
  FCreatedTime = TimeAttr(node, "CREATED_TIME");
  FModifiedTime = TimeAttr(node, "MODIFIED_TIME");
  FCondition = layout20 ? ChildText(node, "SQL_CONDITION") : AttrText(node, "SQL_CONDITION");
  FDescription = AttrText(node, "DESCRIPTION");
  FEnabled = EnabledAttr(node);
  pugi::xml_attribute language = node.attribute("SCRIPT_LANGUAGE");
  FScriptLanguage = language ? Utf8ToString(language.value()) : String(DefaultScriptLanguage);
  pugi::xml_node sqlScript = node.child("SQL_SCRIPT");
  if (!sqlScript) throw EXMLDBVersionsError(u"XML node %s missing", {u"SQL_SCRIPT"});
  FScript.SetText(ElementText(sqlScript));

  // 5. Signatures exist from layout 2.0 on.
  if (layout20) {
    FSignature = ChildText(node, "SIGNATURE");
    if (!CheckSignature())
      throw EXMLDBVersionsError(script.Name + u"\r\n" +
                                Format(u"Nesouhlasí podpis verze %s", {VersionString()}));
  }
}

void TXMLDBVersion::SaveToNode(pugi::xml_node& root) {
  const bool layout20 = OwnerScript().ScriptVersion() >= ScriptVersion20;
  pugi::xml_node node = root.append_child("VERSION_ITEM");
  SetAttr(node, "VERSION", VersionString());
  SetAttr(node, "CREATED_TIME", XMLDBDateTimeToStr(FCreatedTime));
  SetAttr(node, "MODIFIED_TIME", XMLDBDateTimeToStr(FModifiedTime));
  SetAttr(node, "DESCRIPTION", FDescription);
  SetAttr(node, "ENABLED", FEnabled ? u"true" : u"false");
  SetAttr(node, "SCRIPT_LANGUAGE", FScriptLanguage);
  if (!layout20) SetAttr(node, "SQL_CONDITION", FCondition);

  if (layout20) AddTextElement(node, "SQL_CONDITION", FCondition);
  AddTextElement(node, "DESCRIPTION", FDescription);
  if (layout20) {
    CreateSignature();
    AddTextElement(node, "SIGNATURE", FSignature);
  }
  // Lines joined by LF: the file's writer ends every line with CR LF, as Text() would.
  std::string text;
  for (int i = 0; i < FScript.Count(); ++i) {
    text += StringToUtf8(FScript[i]);
    text += '\n';
  }
  node.append_child("SQL_SCRIPT").append_child(pugi::node_cdata).set_value(text.c_str());
}

// ---------------------------------------------------------------------------------------
// TXMLDBVersions

namespace {
bool VersionLess(const std::unique_ptr<TXMLDBVersion>& item, int64_t value) {
  return item->Version().Value() < value;
}
}  // namespace

TXMLDBVersions::~TXMLDBVersions() = default;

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
  auto item = std::unique_ptr<TXMLDBVersion>(new TXMLDBVersion(*this, version));
  TXMLDBVersion& result = *item;
  if (FDeferSort) {
    FItems.push_back(std::move(item));
    FLoadIndex.emplace(version.Value(), &result);
  } else {
    auto at = std::lower_bound(FItems.begin(), FItems.end(), version.Value(), VersionLess);
    FItems.insert(at, std::move(item));
  }
  ItemsChanged();
  return result;
}

void TXMLDBVersions::Delete(int index) {
  TXMLDBVersion& item = Items(index);  // index check
  if (FDeferSort) {
    auto [from, to] = FLoadIndex.equal_range(item.Version().Value());
    for (auto it = from; it != to; ++it)
      if (it->second == &item) {
        FLoadIndex.erase(it);
        break;
      }
  }
  FItems.erase(FItems.begin() + index);
  ItemsChanged();
}

void TXMLDBVersions::Remove(TXMLDBVersion& item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
}

void TXMLDBVersions::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  FLoadIndex.clear();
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
  if (FDeferSort) return FLoadIndex.empty() ? nullptr : FLoadIndex.rbegin()->second;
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

void TXMLDBVersions::Sort() {
  auto less = [](const std::unique_ptr<TXMLDBVersion>& a, const std::unique_ptr<TXMLDBVersion>& b) {
    return a->Version() < b->Version();
  };
  if (!std::is_sorted(FItems.begin(), FItems.end(), less)) std::sort(FItems.begin(), FItems.end(), less);
}

void TXMLDBVersions::VersionChanging(TXMLDBVersion& item, const TFBDBVersion& newVersion) {
  if (FDeferSort) {
    auto [from, to] = FLoadIndex.equal_range(item.FVersion.Value());
    for (auto it = from; it != to; ++it)
      if (it->second == &item) {
        FLoadIndex.erase(it);
        break;
      }
    item.FVersion = newVersion;
    FLoadIndex.emplace(newVersion.Value(), &item);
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

void TXMLDBVersions::LoadFromNode(const pugi::xml_node& root) {
  FLoadTime = Now();  // one clock reading for every step of the load
  FState = vsLoading;
  FDeferSort = true;
  for (auto& item : FItems) FLoadIndex.emplace(item->Version().Value(), item.get());
  TFinally idle([this] { EndLoading(); });
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "VERSION_ITEM") != 0) continue;
    TXMLDBVersion& item = Add();
    TOnFailure drop([&] { Remove(item); });
    item.LoadFromNode(child);
  }
}

// Back to idle with the list in order, also after a failed load.
void TXMLDBVersions::EndLoading() {
  FDeferSort = false;
  FLoadIndex.clear();
  Sort();
  FState = vsIdle;
}

void TXMLDBVersions::SaveToNode(pugi::xml_node& root) {
  if (std::any_of(FItems.begin(), FItems.end(), [](const auto& item) { return item->Modified(); }))
    FOwner->SetModified(true);
  FState = vsSaving;
  TFinally idle([this] { FState = vsIdle; });
  Sort();
  for (auto& item : FItems) item->SaveToNode(root);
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

// The file is decoded straight into the parser's buffer and written through its writer,
// with the same text the line list would hold.
void TXMLDBScript::LoadFromFile(StringView fileName) {
  LoadFromUtf8(FileTextAsUtf8(ReadFileBytes(fileName)));
  SetModified(false);
}

void TXMLDBScript::SaveToFile(StringView fileName) {
  pugi::xml_document& doc = *FXMLDocument;
  TFinally deactivate([&doc] { doc.reset(); });
  BuildDocument(doc);
  TCrLfWriter writer;
  writer.Text = "\xEF\xBB\xBF";
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  WriteFileBytes(fileName, writer.Text);
}

void TXMLDBScript::LoadFromStrings(const TStringList& lines) { LoadFromUtf8(StringToUtf8(lines.Text())); }

void TXMLDBScript::LoadFromUtf8(std::string text) {
  pugi::xml_document& doc = *FXMLDocument;
  TFinally deactivate([&doc] { doc.reset(); });

  // 1. Parse. The text is already decoded, so the declared encoding plays no part.
  pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    int line, column;
    LineAndColumn(text, parsed.offset, line, column);
    throw EXMLDocError(u"%s (line %d, column %d)", {Utf8ToString(parsed.description()), line, column});
  }

  // 2. Drop the old steps.
  FVersions->Clear();

  // 3. Header of the document element, whatever its name.
  pugi::xml_node root = doc.document_element();
  pugi::xml_attribute version = root.attribute("VERSION");
  FScriptVersion = version ? TFBDBVersion::FromString(Utf8ToString(version.value())) : TFBDBVersion(1, 0, 0, 0);

  // 4. Header attributes.
  SetProjectName(AttrText(root, "PROJECT_NAME"));
  SetModifiedTime(TimeAttr(root, "MODIFIED_TIME"));
  SetCreatedTime(TimeAttr(root, "CREATED_TIME"));
  SetDescription(AttrText(root, "DESCRIPTION"));

  // 5. The steps.
  FVersions->LoadFromNode(root);
}

void TXMLDBScript::SaveToStrings(TStringList& lines) {
  pugi::xml_document& doc = *FXMLDocument;
  TFinally deactivate([&doc] { doc.reset(); });
  BuildDocument(doc);

  // 5. The text, line by line.
  TUtf8Writer writer;
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  lines.BeginUpdate();
  TFinally endUpdate([&lines] { lines.EndUpdate(); });
  lines.SetText(Utf8ToString(writer.Text));

  // 6. A declaration without an encoding gets the one the text is written in.
  if (lines.Count() > 0 && StartsText(u"<?xml", lines[0]) && !ContainsText(lines[0], u"encoding"))
    lines.SetStrings(0, u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void TXMLDBScript::BuildDocument(pugi::xml_document& doc) {
  // 1. Fresh document with its declaration (with the encoding, so that step 6 of the
  //    line form never applies to the file form).
  doc.reset();
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");

  // 2.-3. Always written in layout 2.0.
  FScriptVersion = ScriptVersion20;
  pugi::xml_node root = doc.append_child("DATABASE_UPDATE");
  SetAttr(root, "VERSION", ScriptVersionStr());
  SetAttr(root, "PROJECT_NAME", FProjectName);
  SetAttr(root, "DESCRIPTION", FDescription);
  SetAttr(root, "CREATED_TIME", XMLDBDateTimeToStr(FCreatedTime));
  SetAttr(root, "MODIFIED_TIME", XMLDBDateTimeToStr(FModifiedTime));

  // 4. The steps, in order.
  FVersions->SaveToNode(root);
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
