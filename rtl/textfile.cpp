// Whole-file reads and atomic writes (through the file-system unit), and text in its
// encoding with byte-order marks.
#include "rtl/textfile.h"

#include <cstring>

#include "rtl/filesystem.h"
#include "rtl/sysutils.h"

namespace {

String FileErrorText(int error) { return SysErrorMessage(error); }

}  // namespace

std::string PathToNative(StringView path) { return StringToUtf8(path); }

std::string ReadFileBytes(StringView path, size_t limit) {
  std::string data;
  if (int error = FileSystem::ReadFile(PathToNative(path), data, limit))
    throw EFOpenError(u"Cannot open file \"%s\". %s", {ShortForMessage(path, kPathQuoteLength), FileErrorText(error)});
  return data;
}

void WriteFileBytes(StringView path, std::string_view bytes) {
  TFileBytesWriter writer(path);
  writer.Write(bytes);
  writer.Commit();
}

TFileBytesWriter::TFileBytesWriter(StringView path) : FPath(path), FReplacement(PathToNative(path)) {
  Check(FReplacement.Error());
}

void TFileBytesWriter::Write(std::string_view bytes) { Check(FReplacement.Write(bytes)); }

void TFileBytesWriter::Commit() { Check(FReplacement.Commit()); }

void TFileBytesWriter::Check(int error) const {
  if (error)
    throw EFCreateError(u"Cannot create file \"%s\". %s", {ShortForMessage(FPath, kPathQuoteLength), FileErrorText(error)});
}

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
  } else if (utf8WithoutBOM && !IsAscii(bytes) && IsValidUtf8(bytes)) {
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
