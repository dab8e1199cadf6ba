// Text conversion for a connection's character set: UTF-8, or a single-byte code page
// decoded through a 256-entry table built once (no iconv call per value).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rtl/ustring.h"

class TIBCCharsetCodec {
 public:
  // "UTF8", "UNICODE_FSS", "WIN1250".."WIN1258", "NONE", "ASCII", "ISO8859_1" (the
  // connection's CharSet; empty means NONE, read in the ANSI code page). Raises
  // EIBCError for a character set the layer cannot convert.
  explicit TIBCCharsetCodec(const String& charSet = String());

  bool IsUtf8() const { return FUtf8; }
  String Decode(std::string_view bytes) const;
  void DecodeTo(std::string_view bytes, String& out) const;
  // Appends nothing; replaces out's content. Characters the code page lacks become '?'.
  void Encode(StringView text, std::string& out) const;
  std::string Encode(StringView text) const {
    std::string s;
    Encode(text, s);
    return s;
  }

 private:
  bool FUtf8 = true;
  std::array<char16_t, 256> FToUnicode{};
  std::unordered_map<char16_t, char> FFromUnicode;
};
