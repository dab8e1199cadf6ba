// POSIX backend of the code pages: glibc's iconv, one pair of descriptors per code page.
#include <errno.h>
#include <iconv.h>

#include "rtl/codepage.h"

namespace CodePages {

namespace {

std::string IconvName(int codePage) {
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  switch (codePage) {
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 10000: return "MACINTOSH";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    default: return "CP" + std::to_string(codePage);
  }
}

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

class TIconvConverter : public TConverter {
 public:
  TIconvConverter(int codePage, iconv_t toUtf16, iconv_t fromUtf16)
      : FCodePage(codePage), FToUtf16(toUtf16), FFromUtf16(fromUtf16) {}
  ~TIconvConverter() override {
    iconv_close(FToUtf16);
    iconv_close(FFromUtf16);
  }
  TIconvConverter(const TIconvConverter&) = delete;
  TIconvConverter& operator=(const TIconvConverter&) = delete;

  TByteMeaning DecodeByte(uint8_t byte, char16_t& ch) override;
  String Decode(std::string_view bytes) override;
  std::string Encode(StringView s) override;

 private:
  int FCodePage;
  iconv_t FToUtf16;
  iconv_t FFromUtf16;
};

TByteMeaning TIconvConverter::DecodeByte(uint8_t byte, char16_t& ch) {
  // iconv composes characters in these, so no byte stands alone.
  if (FCodePage == 1255 || FCodePage == 1258) return TByteMeaning::bmSeveral;
  char in = static_cast<char>(byte);
  char* inp = &in;
  size_t inLeft = 1;
  char16_t out[4];
  char* outp = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof(out);
  iconv(FToUtf16, nullptr, nullptr, nullptr, nullptr);
  size_t rc = iconv(FToUtf16, &inp, &inLeft, &outp, &outLeft);
  const int error = errno;
  if (rc != static_cast<size_t>(-1)) iconv(FToUtf16, nullptr, nullptr, &outp, &outLeft);
  iconv(FToUtf16, nullptr, nullptr, nullptr, nullptr);
  if (rc == static_cast<size_t>(-1) && error == EINVAL) return TByteMeaning::bmLeadByte;
  size_t produced = sizeof(out) - outLeft;
  if (rc == static_cast<size_t>(-1) || produced == 0) return TByteMeaning::bmUndefined;
  if (produced != 2) return TByteMeaning::bmSeveral;
  ch = out[0];
  return TByteMeaning::bmChar;
}

String TIconvConverter::Decode(std::string_view bytes) {
  iconv(FToUtf16, nullptr, nullptr, nullptr, nullptr);
  String r;
  r.resize(bytes.size() + 8);
  char* inp = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  while (true) {
    char* outp = reinterpret_cast<char*>(r.data() + used);
    size_t outLeft = (r.size() - used) * 2;
    size_t rc = inLeft ? iconv(FToUtf16, &inp, &inLeft, &outp, &outLeft)
                       : iconv(FToUtf16, nullptr, nullptr, &outp, &outLeft);
    used = r.size() - outLeft / 2;
    if (rc != static_cast<size_t>(-1)) {
      if (inLeft == 0) {
        // Flush whatever a stateful decoder still holds.
        outp = reinterpret_cast<char*>(r.data() + used);
        outLeft = (r.size() - used) * 2;
        if (iconv(FToUtf16, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1) && errno == E2BIG) {
          r.resize(r.size() + 16);
          continue;
        }
        used = r.size() - outLeft / 2;
        break;
      }
      continue;
    }
    if (errno == E2BIG) {
      r.resize(r.size() * 2 + 16);
    } else if (errno == EILSEQ) {
      if (used == r.size()) r.resize(r.size() * 2 + 16);
      r[used++] = u'?';
      ++inp;
      --inLeft;
    } else {  // EINVAL: a truncated sequence at the end
      if (used == r.size()) r.resize(r.size() + 1);
      r[used++] = u'?';
      inLeft = 0;
    }
  }
  r.resize(used);
  return r;
}

std::string TIconvConverter::Encode(StringView s) {
  iconv(FFromUtf16, nullptr, nullptr, nullptr, nullptr);
  std::string r;
  r.resize(s.size() * 2 + 8);
  char* inp = reinterpret_cast<char*>(const_cast<char16_t*>(s.data()));
  size_t inLeft = s.size() * 2;
  size_t used = 0;
  while (true) {
    char* outp = r.data() + used;
    size_t outLeft = r.size() - used;
    size_t rc = inLeft ? iconv(FFromUtf16, &inp, &inLeft, &outp, &outLeft)
                       : iconv(FFromUtf16, nullptr, nullptr, &outp, &outLeft);
    used = r.size() - outLeft;
    if (rc != static_cast<size_t>(-1) && inLeft == 0) {
      outp = r.data() + used;
      outLeft = r.size() - used;
      if (iconv(FFromUtf16, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1) && errno == E2BIG) {
        r.resize(r.size() + 16);
        continue;
      }
      used = r.size() - outLeft;
      break;
    }
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      r.resize(r.size() * 2 + 16);
    } else {  // EILSEQ or EINVAL: skip one code point
      if (used == r.size()) r.resize(r.size() * 2 + 16);
      r[used++] = '?';
      char16_t unit = *reinterpret_cast<const char16_t*>(inp);
      size_t skip = (unit >= 0xD800 && unit < 0xDC00 && inLeft >= 4) ? 4 : 2;
      if (skip == 4) {
        char16_t next = *reinterpret_cast<const char16_t*>(inp + 2);
        if (next < 0xDC00 || next > 0xDFFF) skip = 2;
      }
      if (skip > inLeft) skip = inLeft;
      inp += skip;
      inLeft -= skip;
    }
  }
  r.resize(used);
  return r;
}

}  // namespace

std::unique_ptr<TConverter> OpenConverter(int codePage) {
  const std::string name = IconvName(codePage);
  iconv_t toUtf16 = iconv_open("UTF-16LE", name.c_str());
  iconv_t fromUtf16 = iconv_open(name.c_str(), "UTF-16LE");
  if (toUtf16 == kNoDescriptor || fromUtf16 == kNoDescriptor) {
    if (toUtf16 != kNoDescriptor) iconv_close(toUtf16);
    if (fromUtf16 != kNoDescriptor) iconv_close(fromUtf16);
    return nullptr;
  }
  return std::make_unique<TIconvConverter>(codePage, toUtf16, fromUtf16);
}

}  // namespace CodePages
