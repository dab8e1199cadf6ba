// Whole-file reads and atomic writes (through the file-system unit), and text in its
// encoding with byte-order marks.
#include "rtl/textfile.h"

#include <cstring>

#include "rtl/filesystem.h"
#include "rtl/sysutils.h"

namespace {

String FileErrorText(int error) { return Utf8ToString(FileSystem::ErrorText(error)); }

}  // namespace

std::string PathToNative(StringView path) { return StringToUtf8(path); }

std::string ReadFileBytes(StringView path, size_t limit) {
  std::string data;
  if (int error = FileSystem::ReadFile(PathToNative(path), data, limit))
    throw EFOpenError(u"Cannot open file \"%s\". %s", {ShortForMessage(path, kPathQuoteLength), FileErrorText(error)});
  return data;
}

void WriteFileBytes(StringView path, std::string_view bytes) {
  if (int error = FileSystem::ReplaceFile(PathToNative(path), bytes))
    throw EFCreateError(u"Cannot create file \"%s\". %s", {ShortForMessage(path, kPathQuoteLength), FileErrorText(error)});
}

namespace {

// Strict UTF-8 with at least one multi-byte sequence: no overlong forms, no surrogates.
bool IsUtf8Text(std::string_view bytes) {
  bool multiByte = false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    multiByte = true;
    i += len;
  }
  return multiByte;
}

}  // namespace

TDecodedText DecodeText(std::string_view bytes, int ansiCodePage, bool utf8WithoutBOM) {
  TDecodedText r;
  auto starts = [&](const char* bom, size_t n) { return bytes.size() >= n && std::memcmp(bytes.data(), bom, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) {
    r.Encoding = TTextEncoding::teUtf8;
    r.HasBOM = true;
    r.Text = Utf8ToString(bytes.substr(3));
  } else if (starts("\xFF\xFE", 2)) {
    r.Encoding = TTextEncoding::teUtf16LE;
    r.HasBOM = true;
    r.Text = AnsiToString(bytes.substr(2), 1200);
  } else if (starts("\xFE\xFF", 2)) {
    r.Encoding = TTextEncoding::teUtf16BE;
    r.HasBOM = true;
    r.Text = AnsiToString(bytes.substr(2), 1201);
  } else if (utf8WithoutBOM && IsUtf8Text(bytes)) {
    r.Encoding = TTextEncoding::teUtf8;
    r.Text = Utf8ToString(bytes);
  } else {
    r.Encoding = TTextEncoding::teAnsi;
    r.Text = AnsiToString(bytes, ansiCodePage);
  }
  return r;
}

std::string EncodeText(StringView text, TTextEncoding encoding, bool withBOM, int ansiCodePage) {
  const char* bom = "";
  std::string body;
  switch (encoding) {
    case TTextEncoding::teUtf8: bom = "\xEF\xBB\xBF"; body = StringToUtf8(text); break;
    case TTextEncoding::teUtf16LE: bom = "\xFF\xFE"; body = StringToAnsi(text, 1200); break;
    case TTextEncoding::teUtf16BE: bom = "\xFE\xFF"; body = StringToAnsi(text, 1201); break;
    default: return StringToAnsi(text, ansiCodePage);
  }
  if (!withBOM) return body;
  std::string r(bom);
  r.append(body);
  return r;
}
