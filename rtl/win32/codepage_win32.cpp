// Win32 backend of the code pages: MultiByteToWideChar and WideCharToMultiByte, with the
// system's own tables. Bytes that are not valid in the code page become '?' one sequence
// at a time, as the POSIX backend does.
#include <windows.h>

#include "rtl/codepage.h"

namespace CodePages {

namespace {

// Code pages whose conversions take no flags at all (stateful encodings, UTF-7, GB18030
// and UTF-8 refuse MB_ERR_INVALID_CHARS or WC_NO_BEST_FIT_CHARS together with a default
// character).
bool TakesNoFlags(UINT codePage) {
  switch (codePage) {
    case 42: case 50220: case 50221: case 50222: case 50225: case 50227: case 50229: case 54936:
    case 65000: case 65001:
      return true;
    default:
      return codePage >= 57002 && codePage <= 57011;
  }
}

class TWin32Converter : public TConverter {
 public:
  TWin32Converter(UINT codePage, const CPINFO& info) : FCodePage(codePage), FInfo(info) {}

  TByteMeaning DecodeByte(uint8_t byte, char16_t& ch) override;
  String Decode(std::string_view bytes) override;
  std::string Encode(StringView s) override;

 private:
  bool IsLeadByte(uint8_t byte) const { return FInfo.MaxCharSize == 2 && IsDBCSLeadByteEx(FCodePage, byte); }
  // Decodes bytes strictly; false when one of them is not valid in the code page.
  bool DecodeStrict(std::string_view bytes, String& out) const;
  UINT FCodePage;
  CPINFO FInfo;
};

bool TWin32Converter::DecodeStrict(std::string_view bytes, String& out) const {
  out.clear();
  if (bytes.empty()) return true;
  const DWORD flags = TakesNoFlags(FCodePage) ? 0 : MB_ERR_INVALID_CHARS;
  const int size = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(FCodePage, flags, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return false;
  out.resize(static_cast<size_t>(needed));
  return MultiByteToWideChar(FCodePage, flags, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data()), needed) ==
         needed;
}

TByteMeaning TWin32Converter::DecodeByte(uint8_t byte, char16_t& ch) {
  if (FInfo.MaxCharSize > 2 || TakesNoFlags(FCodePage)) return TByteMeaning::bmSeveral;
  if (IsLeadByte(byte)) return TByteMeaning::bmLeadByte;
  String decoded;
  const char in = static_cast<char>(byte);
  if (!DecodeStrict(std::string_view(&in, 1), decoded) || decoded.empty()) return TByteMeaning::bmUndefined;
  if (decoded.size() != 1) return TByteMeaning::bmSeveral;
  ch = decoded[0];
  return TByteMeaning::bmChar;
}

String TWin32Converter::Decode(std::string_view bytes) {
  String r;
  if (DecodeStrict(bytes, r)) return r;
  if (TakesNoFlags(FCodePage)) return r;  // the system put its own replacements in
  // Something is not valid: one sequence at a time, so only the bad ones become '?'.
  r.clear();
  String piece;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = IsLeadByte(static_cast<uint8_t>(bytes[i])) && i + 1 < bytes.size() ? 2 : 1;
    if (DecodeStrict(bytes.substr(i, length), piece)) {
      r += piece;
      i += length;
    } else {
      r += u'?';
      ++i;
    }
  }
  return r;
}

std::string TWin32Converter::Encode(StringView s) {
  std::string r;
  if (s.empty()) return r;
  const bool plain = TakesNoFlags(FCodePage);
  const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = plain ? nullptr : "?";
  const wchar_t* text = reinterpret_cast<const wchar_t*>(s.data());
  const int size = static_cast<int>(s.size());
  const int needed = WideCharToMultiByte(FCodePage, flags, text, size, nullptr, 0, fallback, nullptr);
  if (needed <= 0) return std::string(s.size(), '?');
  r.resize(static_cast<size_t>(needed));
  const int written = WideCharToMultiByte(FCodePage, flags, text, size, r.data(), needed, fallback, nullptr);
  r.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return r;
}

}  // namespace

std::unique_ptr<TConverter> OpenConverter(int codePage) {
  CPINFO info;
  if (codePage <= 0 || !IsValidCodePage(static_cast<UINT>(codePage)) || !GetCPInfo(static_cast<UINT>(codePage), &info))
    return nullptr;
  return std::make_unique<TWin32Converter>(static_cast<UINT>(codePage), info);
}

}  // namespace CodePages
