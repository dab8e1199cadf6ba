// The registry through the system's calls, always in its 32-bit view (KEY_WOW64_32KEY), as
// the 32-bit installer sees it also from a 64-bit build. Every call opens the key afresh,
// so a TRegistry holds no system handle.
#include <windows.h>

#include <vector>

#include "platform/backend.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "rtl/win32/win32_util.h"

namespace platform {

namespace {

using backend::JoinKey;
using backend::NormalizeKeyPath;

// The predefined handles are LONG values widened with their sign, as <winreg.h> has them.
::HKEY SystemRoot(HKEY root) {
  return reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(static_cast<uint32_t>(root))));
}

bool WantsWrite(REGSAM access) { return (access & ~(KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY)) != 0; }

REGSAM View(REGSAM access) { return (access & ~static_cast<REGSAM>(KEY_WOW64_64KEY)) | KEY_WOW64_32KEY; }

// An open key, closed on every path out.
class TKey {
 public:
  ~TKey() {
    if (FKey) ::RegCloseKey(FKey);
  }
  // 0 or the system's error.
  LONG Open(HKEY root, const String& path, REGSAM access) {
    return ::RegOpenKeyExW(SystemRoot(root), Win32::W(path), 0, View(access), &FKey);
  }
  LONG Create(HKEY root, const String& path, REGSAM access) {
    return ::RegCreateKeyExW(SystemRoot(root), Win32::W(path), 0, nullptr, REG_OPTION_NON_VOLATILE, View(access),
                             nullptr, &FKey, nullptr);
  }
  ::HKEY Get() const { return FKey; }

 private:
  ::HKEY FKey = nullptr;
};

struct TValue {
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;
};

// The value's type and bytes; false when it (or the key) is missing.
bool QueryValue(HKEY root, const String& path, StringView name, TValue& value) {
  TKey key;
  if (key.Open(root, path, KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
  const String valueName(name);
  for (;;) {
    ::DWORD type = 0;
    ::DWORD size = static_cast<::DWORD>(value.Data.size());
    const LONG r = ::RegQueryValueExW(key.Get(), Win32::W(valueName), nullptr, &type,
                                      value.Data.empty() ? nullptr : value.Data.data(), &size);
    if (r == ERROR_SUCCESS && (!value.Data.empty() || size == 0)) {
      value.Type = type;
      value.Data.resize(size);
      return true;
    }
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return false;
    value.Data.resize(size + sizeof(wchar_t));  // a string may come without its NUL
  }
}

TRegDataType DataTypeOf(DWORD type) {
  switch (type) {
    case REG_SZ: return rdString;
    case REG_EXPAND_SZ: return rdExpandString;
    case REG_DWORD: return rdInteger;
    case REG_BINARY: return rdBinary;
    default: return rdUnknown;
  }
}

}  // namespace

TRegistry::TRegistry() = default;
TRegistry::TRegistry(REGSAM access) : FAccess(access) {}
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  FRootKey = root;
}

String TRegistry::ResolveKey(StringView key) const {
  const bool absolute = key.starts_with(u"\\");
  String path = NormalizeKeyPath(key);
  if (!absolute && FOpen) path = JoinKey(FCurrentPath, path);
  return path;
}

bool TRegistry::CanWrite() const { return FOpen && FOpenWritable; }

bool TRegistry::OpenKey(StringView key, bool canCreate) {
  if (RootKeyName(FRootKey).empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const String path = ResolveKey(key);
  TKey opened;
  LONG r = opened.Open(FRootKey, path, FAccess);
  if (r == ERROR_FILE_NOT_FOUND && canCreate) r = TKey().Create(FRootKey, path, FAccess);
  if (r != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(r));
    return false;
  }
  FOpen = true;
  FOpenWritable = WantsWrite(FAccess);
  FCurrentPath = path;
  return true;
}

bool TRegistry::OpenKeyReadOnly(StringView key) {
  FAccess = KEY_READ;
  return OpenKey(key, false);
}

bool TRegistry::CreateKey(StringView key) {
  TKey created;
  if (RootKeyName(FRootKey).empty() || created.Create(FRootKey, ResolveKey(key), KEY_CREATE_SUB_KEY) != ERROR_SUCCESS)
    throw ERegistryException(Format(u"Failed to create key %s", {key}));
  return true;
}

void TRegistry::CloseKey() {
  FOpen = false;
  FOpenWritable = false;
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(StringView key) {
  TKey opened;
  return !RootKeyName(FRootKey).empty() && opened.Open(FRootKey, ResolveKey(key), KEY_READ) == ERROR_SUCCESS;
}

bool TRegistry::ValueExists(StringView name) {
  TValue value;
  return FOpen && QueryValue(FRootKey, FCurrentPath, name, value);
}

TRegDataType TRegistry::GetDataType(StringView name) {
  TValue value;
  if (!FOpen || !QueryValue(FRootKey, FCurrentPath, name, value)) return rdUnknown;
  return DataTypeOf(value.Type);
}

String TRegistry::ReadString(StringView name) {
  TValue value;
  if (!FOpen || !QueryValue(FRootKey, FCurrentPath, name, value)) return String();
  if (value.Type != REG_SZ && value.Type != REG_EXPAND_SZ)
    throw ERegistryException(Format(u"Invalid data type for '%s'", {name}));
  String text(reinterpret_cast<const char16_t*>(value.Data.data()), value.Data.size() / sizeof(char16_t));
  const size_t end = text.find(u'\0');  // the stored NUL, and whatever a writer left after it
  if (end != String::npos) text.resize(end);
  return text;
}

int32_t TRegistry::ReadInteger(StringView name) {
  TValue value;
  if (!FOpen || !QueryValue(FRootKey, FCurrentPath, name, value))
    throw ERegistryException(Format(u"Failed to get data for '%s'", {name}));
  if (value.Type != REG_DWORD || value.Data.size() != sizeof(DWORD))
    throw ERegistryException(Format(u"Invalid data type for '%s'", {name}));
  DWORD dword = 0;
  memcpy(&dword, value.Data.data(), sizeof dword);
  return static_cast<int32_t>(dword);
}

bool TRegistry::ReadBool(StringView name) { return ReadInteger(name) != 0; }

void TRegistry::WriteValue(StringView name, TRegDataType type, StringView text, uint32_t dword) {
  if (!CanWrite()) throw ERegistryException(Format(u"Failed to set data for '%s'", {name}));
  TKey key;
  const String valueName(name);
  const String textValue(text);
  LONG r = key.Open(FRootKey, FCurrentPath, KEY_SET_VALUE);
  if (r == ERROR_SUCCESS) {
    if (type == rdInteger)
      r = ::RegSetValueExW(key.Get(), Win32::W(valueName), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                           sizeof dword);
    else
      r = ::RegSetValueExW(key.Get(), Win32::W(valueName), 0, type == rdExpandString ? REG_EXPAND_SZ : REG_SZ,
                           reinterpret_cast<const BYTE*>(textValue.c_str()),
                           static_cast<::DWORD>((textValue.size() + 1) * sizeof(char16_t)));
  }
  if (r != ERROR_SUCCESS)
    throw ERegistryException(Format(u"Failed to set data for '%s'\r\n%s", {name, SystemErrorMessage(static_cast<DWORD>(r))}));
}

void TRegistry::WriteString(StringView name, StringView value) { WriteValue(name, rdString, value, 0); }

void TRegistry::WriteExpandString(StringView name, StringView value) { WriteValue(name, rdExpandString, value, 0); }

void TRegistry::WriteInteger(StringView name, int32_t value) {
  WriteValue(name, rdInteger, StringView(), static_cast<uint32_t>(value));
}

void TRegistry::WriteBool(StringView name, bool value) { WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(StringView name) {
  if (!CanWrite()) return false;
  TKey key;
  const String valueName(name);
  return key.Open(FRootKey, FCurrentPath, KEY_SET_VALUE) == ERROR_SUCCESS &&
         ::RegDeleteValueW(key.Get(), Win32::W(valueName)) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(StringView key) {
  if (RootKeyName(FRootKey).empty() || !WantsWrite(FAccess)) return false;
  const String path = ResolveKey(key);
  if (path.empty()) return false;
  // Through the parent opened in the 32-bit view: the tree call itself takes no view.
  const size_t slash = path.rfind(u'\\');
  const String parent = slash == String::npos ? String() : path.substr(0, slash);
  const String child = slash == String::npos ? path : path.substr(slash + 1);
  TKey opened;
  return opened.Open(FRootKey, parent, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
         ::RegDeleteTreeW(opened.Get(), Win32::W(child)) == ERROR_SUCCESS;
}

std::vector<String> TRegistry::GetValueNames() {
  std::vector<String> names;
  TKey key;
  if (!FOpen || key.Open(FRootKey, FCurrentPath, KEY_QUERY_VALUE) != ERROR_SUCCESS) return names;
  wchar_t name[16384];
  for (::DWORD i = 0;; ++i) {
    ::DWORD length = 16384;
    if (::RegEnumValueW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(Win32::S(name, length));
  }
  return names;
}

std::vector<String> TRegistry::GetKeyNames() {
  std::vector<String> names;
  TKey key;
  if (!FOpen || key.Open(FRootKey, FCurrentPath, KEY_ENUMERATE_SUB_KEYS) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (::DWORD i = 0;; ++i) {
    ::DWORD length = 256;
    if (::RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(Win32::S(name, length));
  }
  return names;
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
