// MERC: the birth-number decoder and its configuration.
#include "schema_upgrade/MERC.h"

#include <mutex>

#include "rtl/classes.h"
#include "rtl/system.h"
#include "rtl/textfile.h"

namespace {

const char16_t kPrefix[] = u"Chyba při kódování rodného čísla\r\n";

String ByteText(char c) { return AnsiToString(std::string_view(&c, 1)); }

void Validate(const TMERCConfig& c) {
  if (c.RCAlphabet.size() != 36)
    throw EMEInvalidRCError(u"RCAlphabet musí mít 36 znaků, má %d", {static_cast<int>(c.RCAlphabet.size())});
  for (size_t i = 0; i < c.RCAlphabet.size(); ++i)
    if (c.RCAlphabet.find(c.RCAlphabet[i], i + 1) != std::string::npos)
      throw EMEInvalidRCError(u"Znak '%s' je v RCAlphabet vícekrát", {ByteText(c.RCAlphabet[i])});
  for (int s : c.RCShifts)
    if (s < 0 || s > 36) throw EMEInvalidRCError(u"Posun %d je mimo rozsah 0 až 36", {s});
  // An empty padding could never fill a short text up to five symbols.
  if (c.RCPadding.empty()) throw EMEInvalidRCError(u"RCPadding nesmí být prázdný", {});
}

std::mutex gLock;
bool gLoaded = false;
TMERCConfig gConfig;

}  // namespace

EMEInvalidRCError::EMEInvalidRCError(const String& format, std::initializer_list<TVarRec> args)
    : Exception(String(kPrefix) + format, args) {}

void TMERCRec::Clear() {
  Number.clear();
  Marker = u' ';
}

void TMERCRec::SetNumber(StringView text) { Number = NormalizeRC(text); }

TMERCConfig DefaultMERCConfig() {
  TMERCConfig c;
  c.RCAlphabet = "K7Q2XW9FJ4M0ZP1HBV6RDL8YTC3GN5SEAIUO";
  c.RCShifts = {7, 13, 3, 29, 17};
  c.RCPadding = "0";
  return c;
}

TMERCConfig LoadMERCConfig(StringView fileName) {
  TStringList lines;
  lines.LoadFromFile(fileName, FileSystem::kConfigFileLimit);
  TMERCConfig c = DefaultMERCConfig();
  for (int i = 0; i < lines.Count(); ++i) {
    String line = Trim(lines[i]);
    if (line.empty() || line[0] == u'#' || line[0] == u';') continue;
    size_t eq = line.find(u'=');
    if (eq == String::npos) throw EMEInvalidRCError(u"Neplatný řádek nastavení: %s", {line});
    String name = Trim(line.substr(0, eq)), value = line.substr(eq + 1);
    if (SameText(name, u"RCAlphabet")) {
      c.RCAlphabet = StringToAnsi(Trim(value));
    } else if (SameText(name, u"RCPadding")) {
      c.RCPadding = StringToAnsi(Trim(value));
    } else if (SameText(name, u"RCShifts")) {
      TStringList parts;
      parts.SetCommaText(value);
      if (parts.Count() != 5) throw EMEInvalidRCError(u"RCShifts musí mít 5 hodnot: %s", {value});
      for (int k = 0; k < 5; ++k) {
        int32_t v;
        if (!TryStrToInt(Trim(parts[k]), v)) throw EMEInvalidRCError(u"Neplatný posun: %s", {parts[k]});
        c.RCShifts[static_cast<size_t>(k)] = v;
      }
    } else {
      throw EMEInvalidRCError(u"Neznámé nastavení: %s", {name});
    }
  }
  Validate(c);
  return c;
}

TMERCConfig MERCConfig() {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gLoaded) {
    const std::string path = SystemServices::GetEnvironment("INSTKIT_MERC_CONFIG");
    gConfig = !path.empty() ? LoadMERCConfig(Utf8ToString(path)) : DefaultMERCConfig();
    gLoaded = true;
  }
  return gConfig;
}

void SetMERCConfig(const TMERCConfig& config) {
  Validate(config);
  std::lock_guard<std::mutex> lock(gLock);
  gConfig = config;
  gLoaded = true;
}

void ResetMERCConfig() {
  std::lock_guard<std::mutex> lock(gLock);
  gLoaded = false;
}

String NormalizeRC(StringView text) {
  String s(text);
  for (char16_t c : {u'.', u'/', u'\\', u'-'}) std::erase(s, c);
  return Trim(s);
}

namespace {

// Step 3: one symbol at position p (1 to 5).
char DecodeSymbol(const TMERCConfig& cfg, char symbol, int p) {
  size_t i = cfg.RCAlphabet.find(symbol);
  if (i == std::string::npos) throw EMEInvalidRCError(u"Nepovolený znak '%s'", {ByteText(symbol)});
  return cfg.RCAlphabet[(i + 36 - static_cast<size_t>(cfg.RCShifts[static_cast<size_t>(p - 1)])) % 36];
}

}  // namespace

TMERCRec DecodeRC(TDateTime dateOfBirth, std::string_view encoded) {
  const TMERCConfig cfg = MERCConfig();
  // 1. clear the result
  TMERCRec r;
  r.Clear();
  // 2. the first five symbols, padded
  std::string e(encoded.substr(0, 5));
  while (e.size() < 5) e += cfg.RCPadding.substr(0, 5 - e.size());
  // 3. decode c1..c5
  char c[5];
  for (int p = 1; p <= 5; ++p) c[p - 1] = DecodeSymbol(cfg, e[static_cast<size_t>(p - 1)], p);
  // 4. suffix c4 c3 c1 c5, marker c2
  String suffix = AnsiToString(std::string{c[3], c[2], c[0], c[4]});
  String marker = ByteText(c[1]);
  r.Marker = marker.empty() ? u' ' : marker[0];
  // 5. date parts, month raised by 50 for a high marker
  int year, month, day;
  DecodeDate(dateOfBirth, year, month, day);
  if (r.Marker >= u'6') month += 50;
  // 6. the number
  r.SetNumber(Trim(Format(u"%.2d%.2d%.2d%s", {year % 100, month, day, suffix})));
  return r;
}

TMERCRec DecodeRC(TDateTime dateOfBirth, StringView encoded) {
  return DecodeRC(dateOfBirth, std::string_view(StringToAnsi(encoded.substr(0, 255))));
}
