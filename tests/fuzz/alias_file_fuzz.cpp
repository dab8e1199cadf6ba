// The alias file: any aliases.conf loads; changing one entry, adding one and deleting one
// writes a file that loads back as exactly the lines in memory, in the same encoding.
#include "server_control/uServerConfig.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The names of the entries, in file order.
std::vector<String> AliasNames(const TAliasList& list) {
  std::vector<String> names;
  for (int i = 0; i < list.Count(); ++i)
    if (list.IsAlias(i)) names.push_back(list[i].substr(0, list[i].find(u'=')));
  return names;
}

// Sets one alias; text the file cannot hold is refused with a message and changes nothing.
void TrySetAlias(TAliasList& list, const String& name, const String& value) {
  String before = list.Text();
  try {
    list.SetAlias(name, value);
  } catch (const Exception&) {
    fuzz::Check(list.Text() == before, "a refused alias changed the list", name);
    return;
  }
  // (deleting uncovers a later entry of the same name, if any)
  if (!value.empty()) fuzz::Check(list.GetAlias(name) == value, "a stored alias reads back differently", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string original = fuzz::ScratchPath("aliases.conf");
  static const std::string saved = fuzz::ScratchPath("aliases-saved.conf");
  fuzz::WriteBytes(original, fuzz::Bytes(data, size));

  TAliasList list;
  try {
    list.LoadFromFile(Utf8ToString(original));
  } catch (const Exception&) {
    return 0;
  }
  std::vector<String> names = AliasNames(list);
  if (!names.empty()) TrySetAlias(list, names[0], u"/data/změněná databáze.fdb");
  TrySetAlias(list, u"FUZZ_NEW", u"/tmp/nová.fdb");
  if (names.size() >= 2) TrySetAlias(list, names[1], u"");

  list.SaveToFile(Utf8ToString(saved));
  TAliasList reread;
  reread.LoadFromFile(Utf8ToString(saved));
  fuzz::Check(reread.Text() == list.Text(), "the saved alias file reads back differently");
  fuzz::Check(reread.Encoding() == list.Encoding() && reread.WriteBOM() == list.WriteBOM(),
              "the saved alias file changed its encoding");
  return 0;
}
