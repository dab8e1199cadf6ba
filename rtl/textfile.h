// Whole text files in their encoding: a byte-order mark selects UTF-8 or UTF-16, without
// one the ANSI code page. Saving writes back the encoding and mark that were read.
#pragma once

#include <string>

#include "rtl/ustring.h"

enum class TTextEncoding { teAnsi, teUtf8, teUtf16LE, teUtf16BE };

struct TDecodedText {
  String Text;
  TTextEncoding Encoding = TTextEncoding::teAnsi;
  bool HasBOM = false;
};

// Raise EFOpenError "Cannot open file \"%s\". %s" with the system's message.
std::string ReadFileBytes(StringView path);
// Raise EFCreateError "Cannot create file \"%s\". %s". Writes through a temporary file
// in the same folder and renames it over the target, so a failure keeps the old file.
void WriteFileBytes(StringView path, std::string_view bytes);

TDecodedText DecodeText(std::string_view bytes, int ansiCodePage = 0);
std::string EncodeText(StringView text, TTextEncoding encoding, bool withBOM, int ansiCodePage = 0);

// Paths cross to the file system as UTF-8.
std::string PathToNative(StringView path);
