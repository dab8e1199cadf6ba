// Portable part of the registry: the root keys' names and key paths.
#include "platform/registry.h"

#include "platform/backend.h"

namespace platform {

namespace {

struct TRootName {
  HKEY Root;
  const char16_t* Name;
  const char16_t* Short;
};

constexpr TRootName kRoots[] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {HKEY_USERS, u"HKEY_USERS", u"HKU"},
    {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG", u"HKCC"},
};

}  // namespace

namespace backend {

String NormalizeKeyPath(StringView path) {
  String result;
  for (size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    if (c == u'\\') {
      if (!result.empty() && result.back() != u'\\') result += c;
    } else {
      result += c;
    }
  }
  while (!result.empty() && result.back() == u'\\') result.pop_back();
  return result;
}

String JoinKey(StringView parent, StringView child) {
  if (parent.empty()) return String(child);
  if (child.empty()) return String(parent);
  return String(parent) + u'\\' + String(child);
}

}  // namespace backend

String RootKeyName(HKEY root) {
  for (const TRootName& r : kRoots)
    if (r.Root == root) return r.Name;
  return String();
}

bool SplitRootKey(StringView fullKey, HKEY& root, String& path) {
  String key = backend::NormalizeKeyPath(fullKey);
  size_t slash = key.find(u'\\');
  StringView head = StringView(key).substr(0, slash);
  for (const TRootName& r : kRoots) {
    if (SameText(head, r.Name) || SameText(head, r.Short)) {
      root = r.Root;
      path = slash == String::npos ? String() : key.substr(slash + 1);
      return true;
    }
  }
  return false;
}

}  // namespace platform
