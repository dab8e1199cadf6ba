// The registry: root keys and the VCL-style TRegistry (the 32-bit view). Key paths and
// value names compare without letter case; a key keeps the case it was created with.
// Where the emulation keeps it, and how: platform/emulation/registry_file.h.
#pragma once

#include <memory>
#include <vector>

#include "platform/wintypes.h"
#include "rtl/classes.h"
#include "rtl/sysutils.h"

namespace platform {

// Registry key handles are opaque: a backend maps them to its own.
enum class HKEY : uint32_t {};
#ifndef HKEY_LOCAL_MACHINE
constexpr HKEY HKEY_CLASSES_ROOT{0x80000000};
constexpr HKEY HKEY_CURRENT_USER{0x80000001};
constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002};
constexpr HKEY HKEY_USERS{0x80000003};
constexpr HKEY HKEY_CURRENT_CONFIG{0x80000005};
#endif

// Access masks. Anything beyond KEY_READ | KEY_WOW64_* asks for write access.
using REGSAM = uint32_t;
#ifndef KEY_READ
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
#endif

// "Failed to get data for '%s'", "Failed to set data for '%s'",
// "Invalid data type for '%s'", "Failed to create key %s", and the store's own errors.
RTL_DECLARE_EXCEPTION(ERegistryException, Exception);

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// Full name of a root ("HKEY_LOCAL_MACHINE"); empty for an unknown handle.
String RootKeyName(HKEY root);
// Parses "HKEY_LOCAL_MACHINE\Path" or "HKLM\Path" (also HKCU, HKCR, HKU, HKCC; any case)
// into root and path without leading delimiter. False when the root is not known.
bool SplitRootKey(StringView fullKey, HKEY& root, String& path);

class TRegistry {
 public:
  // Root HKEY_CURRENT_USER, access KEY_ALL_ACCESS, no key open.
  TRegistry();
  explicit TRegistry(REGSAM access);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY root);  // closes the current key
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM access) { FAccess = access; }
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool lazy) { FLazyWrite = lazy; }  // writes are always immediate

  // Opens KEY, relative to the current key unless it starts with '\' or no key is open.
  // False when the key is missing and canCreate is false, when the access asks for
  // writing and the process may not write the registry, or when creating fails.
  bool OpenKey(StringView key, bool canCreate);
  // Opens an existing key with KEY_READ (Access becomes KEY_READ, as the VCL does).
  bool OpenKeyReadOnly(StringView key);
  bool CreateKey(StringView key);  // raises "Failed to create key %s" on failure
  void CloseKey();
  // Path of the open key without the root and without leading '\'; empty when none.
  String CurrentPath() const { return FCurrentPath; }
  bool HasCurrentKey() const { return FOpen; }

  bool KeyExists(StringView key);  // relative or absolute as in OpenKey
  bool ValueExists(StringView name);
  TRegDataType GetDataType(StringView name);  // rdUnknown when missing

  // Missing value: "" (as the VCL does). A value of another type: "Invalid data type for '%s'".
  String ReadString(StringView name);
  // Missing value: "Failed to get data for '%s'"; not a dword: "Invalid data type for '%s'".
  int32_t ReadInteger(StringView name);
  bool ReadBool(StringView name);  // ReadInteger <> 0
  // No key open, or opened read-only, or the registry not writable:
  // "Failed to set data for '%s'".
  void WriteString(StringView name, StringView value);
  void WriteExpandString(StringView name, StringView value);
  void WriteInteger(StringView name, int32_t value);
  void WriteBool(StringView name, bool value);
  // False when the value (key) is missing or the key cannot be written. DeleteKey removes
  // the key with all its subkeys.
  bool DeleteValue(StringView name);
  bool DeleteKey(StringView key);

  // Names in file order; empty when no key is open.
  void GetValueNames(TStringList& list);
  void GetKeyNames(TStringList& list);  // direct subkeys only
  std::vector<String> GetValueNames();
  std::vector<String> GetKeyNames();

 private:
  String ResolveKey(StringView key) const;
  bool CanWrite() const;
  // Stores one value; raises "Failed to set data for '%s'", naming the registry file and
  // the reason when the file could not be written.
  void WriteValue(StringView name, TRegDataType type, StringView text, uint32_t dword);
  HKEY FRootKey = HKEY_CURRENT_USER;
  REGSAM FAccess = KEY_ALL_ACCESS;
  bool FLazyWrite = true;
  bool FOpen = false;
  bool FOpenWritable = false;
  String FCurrentPath;
};

}  // namespace platform
