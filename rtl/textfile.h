// Whole text files in their encoding: a byte-order mark selects UTF-8 or UTF-16, without
// one the ANSI code page. Saving writes back the encoding and mark that were read.
#pragma once

#include <filesystem>
#include <string>

#include "rtl/filesystem.h"
#include "rtl/ustring.h"

enum class TTextEncoding { teAnsi, teUtf8, teUtf16LE, teUtf16BE };

struct TDecodedText {
  String Text;
  TTextEncoding Encoding = TTextEncoding::teAnsi;
  bool HasBOM = false;
};

// Raise EFOpenError "Cannot open file \"%s\". %s" with the system's message; only regular
// files are read, and one larger than limit is refused (FileSystem::kConfigFileLimit for
// configuration files).
std::string ReadFileBytes(StringView path, size_t limit = FileSystem::kNoSizeLimit);
// Raise EFCreateError "Cannot create file \"%s\". %s". Replaces the file by the rules of
// the file-system unit: a failure keeps the old file whole.
void WriteFileBytes(StringView path, std::string_view bytes);

// WriteFileBytes in pieces, for output too large to gather first: Write appends, Commit
// replaces the file. Destroyed without Commit, the old file stays as it was. Failures
// raise EFCreateError as WriteFileBytes does.
class TFileBytesWriter {
 public:
  explicit TFileBytesWriter(StringView path);
  void Write(std::string_view bytes);
  void Commit();

 private:
  void Check(int error) const;
  String FPath;
  FileSystem::TFileReplacement FReplacement;
};

// utf8WithoutBOM: text without a mark that is valid UTF-8 (with at least one character
// beyond ASCII) is UTF-8 rather than the ANSI code page.
TDecodedText DecodeText(std::string_view bytes, int ansiCodePage = 0, bool utf8WithoutBOM = false);
std::string EncodeText(StringView text, TTextEncoding encoding, bool withBOM, int ansiCodePage = 0);

// Paths cross to the file system as UTF-8.
std::string PathToNative(StringView path);
// The same path for the standard library's file functions.
inline std::filesystem::path NativePath(StringView path) { return std::filesystem::path(PathToNative(path)); }
