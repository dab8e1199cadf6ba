// Character-set codec of a connection.
#include "dataaccess/ibc_charset.h"

#include "dataaccess/ibc_api.h"
#include "rtl/sysutils.h"

namespace {

// Code page of a Firebird single-byte character set; 0 = not single-byte / unknown.
int SingleByteCodePage(const String& name) {
  if (name.empty() || SameText(name, u"NONE")) return DefaultAnsiCodePage();
  if (SameText(name, u"ASCII")) return 1252;  // 7-bit; any Latin page decodes it
  if (SameText(name, u"ISO8859_1")) return 28591;
  if (name.size() == 7 && StartsText(u"WIN125", name) && name[6] >= u'0' && name[6] <= u'8')
    return 1250 + (name[6] - u'0');
  return 0;
}

}  // namespace

TIBCCharsetCodec::TIBCCharsetCodec(const String& charSet) {
  if (SameText(charSet, u"UTF8") || SameText(charSet, u"UNICODE_FSS")) return;
  int codePage = SingleByteCodePage(charSet);
  if (codePage == 0)
    throw EIBCError(0, Format(u"Character set \"%s\" is not supported", {charSet}));
  FUtf8 = false;
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  String decoded;
  try {
    decoded = AnsiToString(all, codePage);
  } catch (const Exception& e) {
    throw EIBCError(0, Format(u"Character set \"%s\" is not supported: %s", {charSet, e.Message()}));
  }
  // iconv maps the page one byte to one UTF-16 unit (bytes it lacks become '?').
  if (decoded.size() != 256)
    throw EIBCError(0, Format(u"Character set \"%s\" is not supported", {charSet}));
  for (int i = 0; i < 256; ++i) {
    FToUnicode[i] = decoded[i];
    if (decoded[i] != u'?' || i == '?') FFromUnicode.emplace(decoded[i], static_cast<char>(i));
  }
}

void TIBCCharsetCodec::DecodeTo(std::string_view bytes, String& out) const {
  if (FUtf8) {
    out = Utf8ToString(bytes);
    return;
  }
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = FToUnicode[static_cast<unsigned char>(bytes[i])];
}

String TIBCCharsetCodec::Decode(std::string_view bytes) const {
  String s;
  DecodeTo(bytes, s);
  return s;
}

void TIBCCharsetCodec::Encode(StringView text, std::string& out) const {
  if (FUtf8) {
    out = StringToUtf8(text);
    return;
  }
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80 && FToUnicode[c] == c) {
      out[i] = static_cast<char>(c);
      continue;
    }
    auto it = FFromUnicode.find(c);
    out[i] = it == FFromUnicode.end() ? '?' : it->second;
  }
}
