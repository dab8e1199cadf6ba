// The emulated registry: parsing and writing <prefix>/registry.reg, and TRegistry on top.
#include "platform/emulation/registry_file.h"

#include <algorithm>
#include <optional>

#include "rtl/filesystem.h"
#include "platform/backend.h"
#include "platform/emulation/prefix.h"
#include "platform/sysinfo.h"

namespace platform {


namespace {

struct TRegValue {
  String Name;
  TRegDataType Type = rdString;
  String Text;                 // rdString, rdExpandString
  uint32_t Dword = 0;          // rdInteger
  std::vector<uint8_t> Bytes;  // rdBinary
};

struct TRegKeyData {
  String Path;    // full path with the root name, as created
  String Folded;  // Path without letter case, for lookups
  std::vector<TRegValue> Values;

  TRegValue* FindValue(StringView name) {
    for (TRegValue& v : Values)
      if (SameText(v.Name, name)) return &v;
    return nullptr;
  }
};

String Fold(StringView s) { return AnsiLowerCase(s); }

using backend::JoinKey;
using backend::NormalizeKeyPath;

// A key name the file can hold: its section is one line.
bool ValidKeyPath(StringView path) {
  return path.find_first_of(StringView(u"\r\n\0", 3)) == StringView::npos;
}

bool IsRootName(StringView path) {
  HKEY root;
  String rest;
  return SplitRootKey(path, root, rest) && rest.empty() && SameText(path, RootKeyName(root));
}

// The whole registry as read from the file at one moment.
class TRegData {
 public:
  std::vector<TRegKeyData> Keys;

  TRegKeyData* Find(StringView path) {
    String folded = Fold(path);
    for (TRegKeyData& k : Keys)
      if (k.Folded == folded) return &k;
    return nullptr;
  }

  // A key exists when it has a section or a descendant does; roots always exist.
  bool Exists(StringView path) {
    if (IsRootName(path)) return true;
    String folded = Fold(path);
    String prefix = folded + u'\\';
    for (const TRegKeyData& k : Keys)
      if (k.Folded == folded || k.Folded.starts_with(prefix)) return true;
    return false;
  }

  // The key's section, created with the sections of its parents when missing.
  TRegKeyData& Create(StringView path) {
    if (TRegKeyData* existing = Find(path)) return *existing;
    size_t slash = path.rfind(u'\\');
    size_t insertAt = Keys.size();
    if (slash != StringView::npos) {
      StringView parent = path.substr(0, slash);
      if (!IsRootName(parent)) Create(parent);
      insertAt = EndOfSubtree(parent);
    }
    TRegKeyData key;
    key.Path = String(path);
    key.Folded = Fold(path);
    Keys.insert(Keys.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(key));
    return Keys[insertAt];
  }

  // Adds a section read from the file; a repeated section merges into the first.
  TRegKeyData& AddSection(const String& path) {
    if (TRegKeyData* existing = Find(path)) return *existing;
    TRegKeyData key;
    key.Path = path;
    key.Folded = Fold(path);
    Keys.push_back(std::move(key));
    return Keys.back();
  }

  bool Delete(StringView path) {
    if (!Exists(path) || IsRootName(path)) return false;
    String folded = Fold(path);
    String prefix = folded + u'\\';
    std::erase_if(Keys, [&](const TRegKeyData& k) {
      return k.Folded == folded || k.Folded.starts_with(prefix);
    });
    return true;
  }

  // Direct subkeys of path, in file order, each once, with the case of its first mention.
  std::vector<String> SubKeys(StringView path) {
    std::vector<String> names;
    std::vector<String> folded;
    String prefix = Fold(path) + u'\\';
    for (const TRegKeyData& k : Keys) {
      if (!k.Folded.starts_with(prefix)) continue;
      size_t end = k.Folded.find(u'\\', prefix.size());
      String name = k.Path.substr(prefix.size(), end == String::npos ? String::npos : end - prefix.size());
      String f = Fold(name);
      if (std::find(folded.begin(), folded.end(), f) != folded.end()) continue;
      folded.push_back(f);
      names.push_back(name);
    }
    return names;
  }

 private:
  size_t EndOfSubtree(StringView path) {
    String folded = Fold(path);
    String prefix = folded + u'\\';
    size_t end = Keys.size();
    bool seen = false;
    for (size_t i = 0; i < Keys.size(); ++i) {
      if (Keys[i].Folded == folded || Keys[i].Folded.starts_with(prefix)) {
        end = i + 1;
        seen = true;
      }
    }
    return seen ? end : Keys.size();
  }
};

// ---- The file format ----

class TRegParser {
 public:
  TRegParser(const String& fileName, const std::string& text) : FFileName(fileName), FText(text) {}

  TRegData Parse() {
    TRegData data;
    TRegKeyData* current = nullptr;
    size_t pos = 0;
    if (FText.starts_with("\xEF\xBB\xBF")) pos = 3;
    while (pos < FText.size()) {
      ++FLine;
      size_t end = FText.find('\n', pos);
      if (end == std::string::npos) end = FText.size();
      std::string line = FText.substr(pos, end - pos);
      pos = end + 1;
      // Long hex data may continue on the next lines after a trailing backslash.
      while (EndsWithContinuation(line) && pos < FText.size()) {
        end = FText.find('\n', pos);
        if (end == std::string::npos) end = FText.size();
        line = TrimRightBytes(line);
        line.pop_back();
        line += TrimLeftBytes(FText.substr(pos, end - pos));
        pos = end + 1;
        ++FLine;
      }
      String s = Utf8ToString(TrimRightBytes(line));
      String trimmed = TrimLeft(s);
      if (trimmed.empty() || trimmed[0] == u';') continue;
      if (trimmed == u"Windows Registry Editor Version 5.00" || trimmed == u"REGEDIT4") continue;
      if (trimmed[0] == u'[') {
        current = &data.AddSection(ParseSection(trimmed));
        continue;
      }
      if (!current) Fail(u"a value outside of any [key] section");
      TRegValue value = ParseValue(trimmed);
      if (TRegValue* existing = current->FindValue(value.Name))
        *existing = std::move(value);
      else
        current->Values.push_back(std::move(value));
    }
    return data;
  }

 private:
  [[noreturn]] void Fail(const String& what) {
    throw ERegistryException(Format(u"Error in registry file \"%s\", line %d: %s",
                                    {FFileName, FLine, what}));
  }

  static std::string TrimRightBytes(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
  }
  static std::string TrimLeftBytes(std::string s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
  }
  static bool EndsWithContinuation(const std::string& line) {
    std::string t = TrimRightBytes(line);
    if (t.empty() || t.back() != '\\') return false;
    // Only hex data continues; a string value never ends with an unescaped backslash.
    size_t eq = t.find("=hex");
    return eq != std::string::npos && t.find('"', eq) == std::string::npos;
  }

  String ParseSection(const String& line) {
    if (line.back() != u']') Fail(u"a key section must end with ']'");
    String path = NormalizeKeyPath(StringView(line).substr(1, line.size() - 2));
    HKEY root;
    String rest;
    if (path.empty() || !SplitRootKey(path, root, rest))
      Fail(Format(u"unknown root key in [%s]", {StringView(line).substr(1, line.size() - 2)}));
    return JoinKey(RootKeyName(root), rest);
  }

  // Reads a quoted string starting at pos (on the opening quote); pos ends after the
  // closing quote.
  String ParseQuoted(const String& line, size_t& pos) {
    String result;
    ++pos;
    while (pos < line.size()) {
      char16_t c = line[pos++];
      if (c == u'"') return result;
      if (c != u'\\') {
        result += c;
        continue;
      }
      if (pos >= line.size()) break;
      char16_t e = line[pos++];
      switch (e) {
        case u'\\': result += u'\\'; break;
        case u'"': result += u'"'; break;
        case u'n': result += u'\n'; break;
        case u'r': result += u'\r'; break;
        case u't': result += u'\t'; break;
        default: Fail(Format(u"unknown escape \\%s in a quoted text", {String(1, e)}));
      }
    }
    Fail(u"a quoted text without its closing '\"'");
  }

  std::vector<uint8_t> ParseHex(StringView text) {
    std::vector<uint8_t> bytes;
    String t = Trim(text);
    if (t.empty()) return bytes;
    size_t pos = 0;
    while (pos <= t.size()) {
      size_t comma = t.find(u',', pos);
      String item = Trim(StringView(t).substr(pos, comma == String::npos ? String::npos : comma - pos));
      int32_t value = 0;
      if (item.empty() || item.size() > 2 || !TryStrToInt(u"$" + item, value))
        Fail(Format(u"\"%s\" is not a hexadecimal byte", {item}));
      bytes.push_back(static_cast<uint8_t>(value));
      if (comma == String::npos) break;
      pos = comma + 1;
    }
    return bytes;
  }

  TRegValue ParseValue(const String& line) {
    TRegValue value;
    size_t pos = 0;
    if (line[0] == u'@') {
      pos = 1;
    } else if (line[0] == u'"') {
      value.Name = ParseQuoted(line, pos);
    } else {
      Fail(u"expected a [key] section, \"name\"=value or @=value");
    }
    while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
    if (pos >= line.size() || line[pos] != u'=') Fail(u"expected '=' after the value name");
    ++pos;
    while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
    StringView data = StringView(line).substr(pos);
    if (data.starts_with(u"\"")) {
      size_t p = pos;
      value.Type = rdString;
      value.Text = ParseQuoted(line, p);
      if (!Trim(StringView(line).substr(p)).empty()) Fail(u"text after the closing '\"'");
    } else if (data.size() > 6 && SameText(data.substr(0, 6), u"dword:")) {
      String digits = Trim(data.substr(6));
      int64_t number = 0;
      if (digits.empty() || digits.size() > 8 || !TryStrToInt64(u"$" + digits, number))
        Fail(Format(u"\"%s\" is not a dword of up to 8 hexadecimal digits", {digits}));
      value.Type = rdInteger;
      value.Dword = static_cast<uint32_t>(number);
    } else if (data.size() >= 7 && SameText(data.substr(0, 7), u"hex(2):")) {
      std::vector<uint8_t> bytes = ParseHex(data.substr(7));
      if (bytes.size() % 2) Fail(u"an expandable string needs an even number of bytes");
      value.Type = rdExpandString;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        value.Text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      while (!value.Text.empty() && value.Text.back() == u'\0') value.Text.pop_back();
    } else if (data.size() >= 4 && SameText(data.substr(0, 4), u"hex:")) {
      value.Type = rdBinary;
      value.Bytes = ParseHex(data.substr(4));
    } else {
      Fail(u"unknown value data (expected \"text\", dword:, hex: or hex(2):)");
    }
    return value;
  }

  String FFileName;
  const std::string& FText;
  int FLine = 0;
};

String QuoteRegText(StringView s) {
  String out = u"\"";
  for (char16_t c : s) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\n': out += u"\\n"; break;  // keeps one value per line
      case u'\r': out += u"\\r"; break;
      default: out += c;
    }
  }
  return out + u'"';
}

String HexBytes(const std::vector<uint8_t>& bytes) {
  String out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += u',';
    out += LowerCase(IntToHex(bytes[i], 2));
  }
  return out;
}

std::string Serialize(const TRegData& data) {
  String out;
  for (const TRegKeyData& k : data.Keys) {
    if (!out.empty()) out += u"\n";
    out += u"[" + k.Path + u"]\n";
    for (const TRegValue& v : k.Values) {
      out += v.Name.empty() ? String(u"@") : QuoteRegText(v.Name);
      out += u'=';
      switch (v.Type) {
        case rdInteger: out += u"dword:" + LowerCase(IntToHex(v.Dword, 8)); break;
        case rdBinary: out += u"hex:" + HexBytes(v.Bytes); break;
        case rdExpandString: {
          std::vector<uint8_t> bytes;
          for (char16_t c : v.Text) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
          }
          bytes.push_back(0);
          bytes.push_back(0);
          out += u"hex(2):" + HexBytes(bytes);
          break;
        }
        default: out += QuoteRegText(v.Text);
      }
      out += u'\n';
    }
  }
  return StringToUtf8(out);
}

std::string LockFileName() { return PrefixPathUtf8(u"registry.lock"); }

TRegData LoadRegistry() {
  String fileName = RegistryFileName();
  std::string text;
  if (int error = FileSystem::ReadFile(StringToUtf8(fileName), text, FileSystem::kConfigFileLimit)) {
    if (error == ERROR_FILE_NOT_FOUND) return TRegData();
    throw ERegistryException(
        Format(u"Cannot open file \"%s\". %s", {ShortForMessage(fileName, kPathQuoteLength), SysErrorMessage(error)}));
  }
  return TRegParser(fileName, text).Parse();
}

// Applies change to the registry as it stands on disk, under the lock. change answers
// false to leave the file alone (and the result false). Answers false also when the file
// cannot be written, with the last error set.
template <typename F>
bool ModifyRegistry(F change) {
  if (!RegistryWritable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  FileSystem::TFileLock lock(LockFileName());
  if (!lock.Locked()) {
    SetLastError(static_cast<DWORD>(lock.Error()));
    return false;
  }
  TRegData data = LoadRegistry();
  if (!change(data)) return false;
  if (int error = FileSystem::ReplaceFile(StringToUtf8(RegistryFileName()), Serialize(data))) {
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  return true;
}

bool WantsWrite(REGSAM access) {
  return (access & ~(KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY)) != 0;
}

}  // namespace

String RegistryFileName() { return PrefixPath(u"registry.reg"); }

bool RegistryWritable() { return FileSystem::IsWritableOrCreatable(StringToUtf8(RegistryFileName())); }

// ---- TRegistry ----

TRegistry::TRegistry() = default;
TRegistry::TRegistry(REGSAM access) : FAccess(access) {}
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  FRootKey = root;
}

String TRegistry::ResolveKey(StringView key) const {
  bool absolute = key.starts_with(u"\\");
  String path = NormalizeKeyPath(key);
  if (!absolute && FOpen) path = JoinKey(FCurrentPath, path);
  return path;
}

bool TRegistry::CanWrite() const { return FOpen && FOpenWritable; }

bool TRegistry::OpenKey(StringView key, bool canCreate) {
  String rootName = RootKeyName(FRootKey);
  if (rootName.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  String path = ResolveKey(key);
  String full = JoinKey(rootName, path);
  if (!ValidKeyPath(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  bool writable = WantsWrite(FAccess);
  if (writable && !RegistryWritable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!LoadRegistry().Exists(full)) {
    if (!canCreate) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    if (!ModifyRegistry([&](TRegData& data) {
          data.Create(full);
          return true;
        }))
      return false;
  }
  FOpen = true;
  FOpenWritable = writable;
  FCurrentPath = path;
  return true;
}

bool TRegistry::OpenKeyReadOnly(StringView key) {
  FAccess = KEY_READ;
  return OpenKey(key, false);
}

bool TRegistry::CreateKey(StringView key) {
  String full = JoinKey(RootKeyName(FRootKey), ResolveKey(key));
  bool ok = !RootKeyName(FRootKey).empty() && ValidKeyPath(full) && ModifyRegistry([&](TRegData& data) {
    data.Create(full);
    return true;
  });
  if (!ok) throw ERegistryException(Format(u"Failed to create key %s", {key}));
  return true;
}

void TRegistry::CloseKey() {
  FOpen = false;
  FOpenWritable = false;
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(StringView key) {
  String rootName = RootKeyName(FRootKey);
  if (rootName.empty()) return false;
  return LoadRegistry().Exists(JoinKey(rootName, ResolveKey(key)));
}

namespace {

// The value as stored now, or nothing; the open key's full path comes from the caller.
std::optional<TRegValue> ReadValue(const String& fullKey, StringView name) {
  TRegData data = LoadRegistry();
  TRegKeyData* key = data.Find(fullKey);
  if (!key) return std::nullopt;
  TRegValue* value = key->FindValue(name);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

bool TRegistry::ValueExists(StringView name) {
  if (!FOpen) return false;
  return ReadValue(JoinKey(RootKeyName(FRootKey), FCurrentPath), name).has_value();
}

TRegDataType TRegistry::GetDataType(StringView name) {
  if (!FOpen) return rdUnknown;
  auto value = ReadValue(JoinKey(RootKeyName(FRootKey), FCurrentPath), name);
  return value ? value->Type : rdUnknown;
}

String TRegistry::ReadString(StringView name) {
  if (!FOpen) return String();
  auto value = ReadValue(JoinKey(RootKeyName(FRootKey), FCurrentPath), name);
  if (!value) return String();
  if (value->Type != rdString && value->Type != rdExpandString)
    throw ERegistryException(Format(u"Invalid data type for '%s'", {name}));
  return value->Text;
}

int32_t TRegistry::ReadInteger(StringView name) {
  std::optional<TRegValue> value;
  if (FOpen) value = ReadValue(JoinKey(RootKeyName(FRootKey), FCurrentPath), name);
  if (!value) throw ERegistryException(Format(u"Failed to get data for '%s'", {name}));
  if (value->Type != rdInteger) throw ERegistryException(Format(u"Invalid data type for '%s'", {name}));
  return static_cast<int32_t>(value->Dword);
}

bool TRegistry::ReadBool(StringView name) { return ReadInteger(name) != 0; }

namespace {

// Stores value into the key; false when the key vanished meanwhile.
bool StoreValue(const String& fullKey, TRegValue value) {
  return ModifyRegistry([&](TRegData& data) {
    TRegKeyData* key = data.Find(fullKey);
    if (!key) {
      if (!data.Exists(fullKey)) return false;
      key = &data.Create(fullKey);  // implied by a subkey's section
    }
    if (TRegValue* existing = key->FindValue(value.Name)) {
      value.Name = existing->Name;  // a value keeps the case it was created with
      *existing = std::move(value);
    } else {
      key->Values.push_back(std::move(value));
    }
    return true;
  });
}

}  // namespace

void TRegistry::WriteValue(StringView name, TRegDataType type, StringView text, uint32_t dword) {
  if (!CanWrite()) throw ERegistryException(Format(u"Failed to set data for '%s'", {name}));
  TRegValue v;
  v.Name = String(name);
  v.Type = type;
  v.Text = String(text);
  v.Dword = dword;
  if (!StoreValue(JoinKey(RootKeyName(FRootKey), FCurrentPath), std::move(v))) {
    // The file could not be replaced: say which and why.
    const DWORD error = GetLastError();
    throw ERegistryException(Format(u"Failed to set data for '%s'\r\nCannot create file \"%s\". %s",
                                    {name, ShortForMessage(RegistryFileName(), kPathQuoteLength),
                                     SystemErrorMessage(error)}));
  }
}

void TRegistry::WriteString(StringView name, StringView value) { WriteValue(name, rdString, value, 0); }

void TRegistry::WriteExpandString(StringView name, StringView value) {
  WriteValue(name, rdExpandString, value, 0);
}

void TRegistry::WriteInteger(StringView name, int32_t value) {
  WriteValue(name, rdInteger, StringView(), static_cast<uint32_t>(value));
}

void TRegistry::WriteBool(StringView name, bool value) { WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(StringView name) {
  if (!CanWrite()) return false;
  String full = JoinKey(RootKeyName(FRootKey), FCurrentPath);
  return ModifyRegistry([&](TRegData& data) {
    TRegKeyData* key = data.Find(full);
    if (!key) return false;
    auto it = std::find_if(key->Values.begin(), key->Values.end(),
                           [&](const TRegValue& v) { return SameText(v.Name, name); });
    if (it == key->Values.end()) return false;
    key->Values.erase(it);
    return true;
  });
}

bool TRegistry::DeleteKey(StringView key) {
  String rootName = RootKeyName(FRootKey);
  if (rootName.empty() || !WantsWrite(FAccess)) return false;
  String path = ResolveKey(key);
  if (path.empty()) return false;
  String full = JoinKey(rootName, path);
  return ModifyRegistry([&](TRegData& data) { return data.Delete(full); });
}

std::vector<String> TRegistry::GetValueNames() {
  std::vector<String> names;
  if (!FOpen) return names;
  TRegData data = LoadRegistry();
  if (TRegKeyData* key = data.Find(JoinKey(RootKeyName(FRootKey), FCurrentPath)))
    for (const TRegValue& v : key->Values) names.push_back(v.Name);
  return names;
}

std::vector<String> TRegistry::GetKeyNames() {
  if (!FOpen) return {};
  return LoadRegistry().SubKeys(JoinKey(RootKeyName(FRootKey), FCurrentPath));
}

void TRegistry::GetValueNames(TStringList& list) {
  list.Clear();
  for (const String& name : GetValueNames()) list.Add(name);
}

void TRegistry::GetKeyNames(TStringList& list) {
  list.Clear();
  for (const String& name : GetKeyNames()) list.Add(name);
}

}  // namespace platform
