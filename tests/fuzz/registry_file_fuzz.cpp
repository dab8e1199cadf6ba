// The registry file: any registry.reg either reads or is refused with a message; what
// reads survives a write, which rewrites the whole file, value for value.
#include <cstdlib>
#include <map>

#include "platform/emulation/registry_file.h"
#include "platform/registry.h"
#include "tests/fuzz/fuzz_support.h"

using namespace platform;

namespace {

constexpr HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                           HKEY_CURRENT_CONFIG};

struct TValue {
  TRegDataType Type = rdUnknown;
  String Text;
  int32_t Number = 0;
  bool operator==(const TValue&) const = default;
};
// Key path (root name first) and value name -> value, as the registry class shows them.
using TSnapshot = std::map<std::pair<String, String>, TValue>;

void ReadKey(HKEY root, const String& path, TSnapshot& snapshot) {
  TRegistry reg(KEY_READ);
  reg.SetRootKey(root);
  if (!reg.OpenKeyReadOnly(u"\\" + path)) return;
  for (const String& name : reg.GetValueNames()) {
    TValue value{reg.GetDataType(name), String()};
    if (value.Type == rdString || value.Type == rdExpandString) value.Text = reg.ReadString(name);
    if (value.Type == rdInteger) value.Number = reg.ReadInteger(name);
    snapshot[{RootKeyName(root) + u"\\" + AnsiLowerCase(path), AnsiLowerCase(name)}] = value;
  }
  for (const String& sub : reg.GetKeyNames()) ReadKey(root, path.empty() ? sub : path + u"\\" + sub, snapshot);
}

TSnapshot ReadAll() {
  TSnapshot snapshot;
  for (HKEY root : kRoots) ReadKey(root, String(), snapshot);
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("INSTKIT_PREFIX", fuzz::ScratchDir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteBytes(StringToUtf8(RegistryFileName()), fuzz::Bytes(data, size));
  TSnapshot before;
  try {
    before = ReadAll();
  } catch (const ERegistryException&) {
    return 0;
  }

  const String text = u"a \"quoted\" \\ path\r\nžluťoučký";
  TRegistry reg(KEY_ALL_ACCESS);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  fuzz::Check(reg.OpenKey(u"\\Software\\Fuzz", true), "cannot open a key for writing");
  reg.WriteString(u"Written", text);
  reg.WriteInteger(u"Number", -2);
  reg.CloseKey();

  TSnapshot after = ReadAll();
  for (const auto& [key, value] : before) {
    if (key.first == u"HKEY_LOCAL_MACHINE\\software\\fuzz" && (key.second == u"written" || key.second == u"number"))
      continue;
    auto it = after.find(key);
    fuzz::Check(it != after.end(), "a value was lost by a write", key.first + u" " + key.second);
    fuzz::Check(it->second == value, "a value changed by a write", key.first + u" " + key.second);
  }
  fuzz::Check(after[{u"HKEY_LOCAL_MACHINE\\software\\fuzz", u"written"}] == TValue{rdString, text},
              "the written text reads back differently");
  fuzz::Check(after[{u"HKEY_LOCAL_MACHINE\\software\\fuzz", u"number"}] == TValue{rdInteger, String(), -2},
              "the written number reads back differently");
  return 0;
}
