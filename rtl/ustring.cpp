// UTF-8 and code-page conversions of String. Single-byte code pages are decoded through
// tables built once from the system's converter; multi-byte ones go through it each time.
#include "rtl/ustring.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rtl/codepage.h"
#include "rtl/sysutils.h"

bool IsAscii(std::string_view bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* e = p + bytes.size();
  while (p + 8 <= e) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
    p += 8;
  }
  for (; p < e; ++p)
    if (*p & 0x80) return false;
  return true;
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {  // runs of ASCII a word at a time
      uint64_t w;
      __builtin_memcpy(&w, p + i, 8);
      if (!(w & 0x8080808080808080ull)) {
        i += 8;
        continue;
      }
    }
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
    i += len;
  }
  return true;
}

bool IsAscii(StringView s) {
  unsigned acc = 0;  // no early exit: the loop vectorises
  for (char16_t c : s) acc |= c;
  return acc < 0x80;
}

namespace {

constexpr char16_t kReplacement = 0xFFFD;

String WidenAscii(std::string_view bytes) {
  String r(bytes.size(), u'\0');
  char16_t* o = r.data();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0, n = bytes.size(); i < n; ++i) o[i] = p[i];
  return r;
}

std::string NarrowAscii(StringView s) {
  std::string r(s.size(), '\0');
  char* o = r.data();
  const char16_t* p = s.data();
  for (size_t i = 0, n = s.size(); i < n; ++i) o[i] = static_cast<char>(p[i]);
  return r;
}

String Utf16BytesToString(std::string_view bytes, bool bigEndian) {
  String r;
  r.resize(bytes.size() / 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned a = p[2 * i], b = p[2 * i + 1];
    r[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  if (bytes.size() % 2) r.push_back(kReplacement);
  return r;
}

std::string StringToUtf16Bytes(StringView s, bool bigEndian) {
  std::string r(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    char hi = static_cast<char>(s[i] >> 8), lo = static_cast<char>(s[i] & 0xFF);
    r[2 * i] = bigEndian ? hi : lo;
    r[2 * i + 1] = bigEndian ? lo : hi;
  }
  return r;
}

// One code page: a byte table when every byte stands alone, the system's converter
// otherwise.
struct TCodePageConverter {
  int CodePage = 0;
  bool SingleByte = false;
  char16_t Decode[256] = {};
  std::unique_ptr<uint8_t[]> Encode;  // 65536 entries; 0 = unmapped (except U+0000)
  std::mutex Lock;                    // guards System
  std::unique_ptr<CodePages::TConverter> System;
};

void BuildTables(TCodePageConverter& c) {
  bool undefined[256] = {};
  for (int b = 0; b < 256; ++b) {
    char16_t ch = 0;
    switch (c.System->DecodeByte(static_cast<uint8_t>(b), ch)) {
      case CodePages::TByteMeaning::bmChar:
        c.Decode[b] = ch;
        break;
      case CodePages::TByteMeaning::bmUndefined:
        // A byte the code page leaves undefined stands for the character of the same
        // number, as Windows decodes it, so that it comes back unchanged when saved.
        c.Decode[b] = static_cast<char16_t>(b);
        undefined[b] = true;
        break;
      default:
        return;  // a multi-byte or stateful code page
    }
  }
  c.Encode.reset(new uint8_t[65536]());
  // Undefined bytes first, so that a real mapping of the same character wins.
  for (int pass = 0; pass < 2; ++pass) {
    for (int b = 255; b >= 1; --b)
      if (undefined[b] == (pass == 0)) c.Encode[c.Decode[b]] = static_cast<uint8_t>(b);
  }
  c.SingleByte = true;
}

std::mutex gConvertersLock;
// Bumped when the converters are freed (process exit or unloading the library), so a
// thread's cached pointer is never used after that.
std::atomic<unsigned> gConvertersGeneration{1};

struct TConverterMap {
  std::unordered_map<int, std::unique_ptr<TCodePageConverter>> Map;
  ~TConverterMap() { ++gConvertersGeneration; }
};

std::unordered_map<int, std::unique_ptr<TCodePageConverter>>& Converters() {
  static TConverterMap converters;
  return converters.Map;
}

TCodePageConverter& ConverterFor(int codePage) {
  thread_local int lastCodePage = -1;
  thread_local TCodePageConverter* last = nullptr;
  thread_local unsigned lastGeneration = 0;
  if (last && lastCodePage == codePage && lastGeneration == gConvertersGeneration) return *last;
  std::lock_guard<std::mutex> guard(gConvertersLock);
  auto& map = Converters();
  auto it = map.find(codePage);
  if (it == map.end()) {
    auto c = std::make_unique<TCodePageConverter>();
    c->CodePage = codePage;
    c->System = CodePages::OpenConverter(codePage);
    if (!c->System) throw EConvertError(u"Code page %d is not supported", {codePage});
    BuildTables(*c);
    it = map.emplace(codePage, std::move(c)).first;
  }
  lastCodePage = codePage;
  lastGeneration = gConvertersGeneration;
  last = it->second.get();
  return *last;
}

String SystemDecode(TCodePageConverter& c, std::string_view bytes) {
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.System->Decode(bytes);
}

std::string SystemEncode(TCodePageConverter& c, StringView s) {
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.System->Encode(s);
}

std::atomic<TAnsiCodePageProvider> gProvider{nullptr};

}  // namespace

// Scratch space for a conversion, without zero-filling the worst case: the result is
// copied out at its real size.
template <typename C>
class TScratch {
 public:
  explicit TScratch(size_t size) : FHeap(size > kStack ? new C[size] : nullptr) {}
  C* Data() { return FHeap ? FHeap.get() : FStack; }

 private:
  static constexpr size_t kStack = 2048;
  C FStack[kStack];
  std::unique_ptr<C[]> FHeap;
};

String Utf8ToString(std::string_view utf8) {
  if (IsAscii(utf8)) return WidenAscii(utf8);
  // Never more UTF-16 units than input bytes.
  TScratch<char16_t> scratch(utf8.size());
  char16_t* const start = scratch.Data();
  char16_t* o = start;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++i;
      continue;
    }
    int len;
    uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else { *o++ = kReplacement; ++i; continue; }
    int k = 1;
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (k < len) {  // truncated sequence: one replacement for the bytes consumed
      *o++ = kReplacement;
      i += k;
      continue;
    }
    i += len;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *o++ = kReplacement;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  return String(start, static_cast<size_t>(o - start));
}

char* StringToUtf8(StringView s, char* o) {
  const char16_t* p = s.data();
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return o;
}

std::string StringToUtf8(StringView s) {
  if (IsAscii(s)) return NarrowAscii(s);
  // At most three bytes per UTF-16 unit (a surrogate pair gives four for two units).
  TScratch<char> scratch(s.size() * 3);
  char* const start = scratch.Data();
  return std::string(start, static_cast<size_t>(StringToUtf8(s, start) - start));
}

void SetAnsiCodePageProvider(TAnsiCodePageProvider provider) { gProvider.store(provider); }

int DefaultAnsiCodePage() {
  TAnsiCodePageProvider p = gProvider.load();
  int cp = p ? p() : 0;
  return cp > 0 ? cp : 1250;
}

String AnsiToString(std::string_view bytes, int codePage) {
  if (codePage == 0) codePage = DefaultAnsiCodePage();
  if (codePage == 65001) return Utf8ToString(bytes);
  if (codePage == 1200) return Utf16BytesToString(bytes, false);
  if (codePage == 1201) return Utf16BytesToString(bytes, true);
  TCodePageConverter& c = ConverterFor(codePage);
  if (!c.SingleByte) return SystemDecode(c, bytes);
  if (IsAscii(bytes) && c.Decode[static_cast<unsigned char>('A')] == u'A') return WidenAscii(bytes);
  String r(bytes.size(), u'\0');
  char16_t* o = r.data();
  const char16_t* table = c.Decode;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0, n = bytes.size(); i < n; ++i) o[i] = table[p[i]];
  return r;
}

std::string StringToAnsi(StringView s, int codePage) {
  if (codePage == 0) codePage = DefaultAnsiCodePage();
  if (codePage == 65001) return StringToUtf8(s);
  if (codePage == 1200) return StringToUtf16Bytes(s, false);
  if (codePage == 1201) return StringToUtf16Bytes(s, true);
  TCodePageConverter& c = ConverterFor(codePage);
  if (!c.SingleByte) return SystemEncode(c, s);
  if (IsAscii(s) && c.Decode[static_cast<unsigned char>('A')] == u'A') return NarrowAscii(s);
  std::string r(s.size(), '\0');
  char* o = r.data();
  const uint8_t* table = c.Encode.get();
  const char16_t* p = s.data();
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t ch = p[i];
    uint8_t b = table[ch];
    if (b == 0 && ch != 0) {
      b = '?';
      // A surrogate pair is one character: one '?'.
      if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) ++i;
    }
    *o++ = static_cast<char>(b);
  }
  r.resize(static_cast<size_t>(o - r.data()));
  return r;
}

namespace {

bool HasLoneSurrogate(StringView s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool CanEncode(StringView s, int codePage) {
  if (HasLoneSurrogate(s)) return false;
  if (codePage == 0) codePage = DefaultAnsiCodePage();
  if (codePage == 65001 || codePage == 1200 || codePage == 1201) return true;
  TCodePageConverter& c = ConverterFor(codePage);
  if (!c.SingleByte) return AnsiToString(StringToAnsi(s, codePage), codePage) == s;
  for (char16_t ch : s)
    if (ch != 0 && c.Encode[ch] == 0) return false;
  return true;
}
