// The registry: root keys and the VCL-style TRegistry over the emulated registry file
// <prefix>/registry.reg.
//
// Every call re-reads the file (so two processes see each other's writes); every change
// is written atomically (temporary file + rename) under an exclusive lock on
// <prefix>/registry.lock, re-reading the file inside the lock, so concurrent writers lose
// nothing. A missing file is an empty registry. A malformed file raises ERegistryException
// "Error in registry file \"%s\", line %d: %s" from whichever call reads it, and is never
// rewritten. The file may also hold what regedit exports: a header line, ';' comments,
// @ for the default value, hex: and hex(2): data continued over lines with '\'. Key paths and value names compare without letter case; a key keeps the case
// it was created with.
#pragma once

#include <memory>
#include <vector>

#include "platform/wintypes.h"
#include "rtl/classes.h"
#include "rtl/sysutils.h"

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;

// Access masks. Anything beyond KEY_READ | KEY_WOW64_* asks for write access.
using REGSAM = uint32_t;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;  // views do not exist here: ignored
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// "Failed to get data for '%s'", "Failed to set data for '%s'",
// "Invalid data type for '%s'", "Failed to create key %s", and the file errors above.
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
  // writing and the registry file exists but is not writable (owner-write bit clear counts
  // as not writable, also for root), or when creating fails.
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
  // No key open, or opened read-only, or the file not writable:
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

// The registry file path and whether the current process may write it.
String RegistryFileName();
bool RegistryWritable();
