// Exceptions, Format, number conversions and string/path helpers with Delphi's
// behaviour and standard message texts.
#include "rtl/sysutils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "rtl/datetime.h"
#include "rtl/filesystem.h"
#include "rtl/textfile.h"
#include "rtl/variant.h"

// ---------------------------------------------------------------------------
// Exceptions

Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(StringToUtf8(FMessage)) {}

Exception::Exception(const String& format, std::initializer_list<TVarRec> args)
    : Exception(Format(format, args)) {}

void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  FUtf8 = StringToUtf8(FMessage);
}

EOSError::EOSError(int errorCode, const String& systemMessage, const String& extra)
    : Exception(u"System Error.  Code: %d.\r\n%s%s", {errorCode, systemMessage, extra}), ErrorCode(errorCode) {}

void Abort() { throw EAbort(u"Operation aborted"); }

// ---------------------------------------------------------------------------
// Float to decimal digits, rounded half away from zero on the 18-digit decimal
// expansion, as the runtime the system was written for does.

namespace {

struct TFloatRec {
  int Exponent = 0;  // value = 0.Digits * 10^Exponent
  bool Negative = false;
  int Special = 0;   // 0 finite, 1 NaN, 2 infinity
  int Count = 0;     // significant digits in Digits (no trailing zeros)
  char Digits[24] = {};
};

TFloatRec FloatToDecimal(double value) {
  TFloatRec r;
  if (std::isnan(value)) { r.Special = 1; return r; }
  r.Negative = std::signbit(value);
  if (std::isinf(value)) { r.Special = 2; return r; }
  if (value == 0) return r;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(value), std::chars_format::scientific, 17);
  *res.ptr = '\0';
  // "d.ddddddddddddddddde+XX"
  int n = 0;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') r.Digits[n++] = *p;
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, e);
  r.Exponent = e + 1;
  while (n > 0 && r.Digits[n - 1] == '0') --n;
  r.Count = n;
  return r;
}

// Keeps `keep` significant digits, rounding half up.
void RoundDigits(TFloatRec& r, int keep) {
  if (r.Count == 0 || keep >= r.Count) return;
  if (keep < 0) { r.Count = 0; return; }
  bool up = r.Digits[keep] >= '5';
  r.Count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && r.Digits[i] == '9') --i;
    if (i < 0) {
      r.Digits[0] = '1';
      r.Count = 1;
      ++r.Exponent;
      return;
    }
    ++r.Digits[i];
    r.Count = i + 1;
  }
  while (r.Count > 0 && r.Digits[r.Count - 1] == '0') --r.Count;
}

char DigitAt(const TFloatRec& r, int i) { return (i >= 0 && i < r.Count) ? r.Digits[i] : '0'; }

void PutSpecial(String& out, const TFloatRec& r) {
  if (r.Special == 1) out += u"NAN";
  else out += r.Negative ? u"-INF" : u"INF";
}

void PutExponent(String& out, int exp, int minDigits, bool plusSign) {
  out += u'E';
  if (exp < 0) out += u'-';
  else if (plusSign) out += u'+';
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof(buf), std::abs(exp));
  int len = static_cast<int>(res.ptr - buf);
  for (int i = len; i < minDigits; ++i) out += u'0';
  for (int i = 0; i < len; ++i) out += static_cast<char16_t>(buf[i]);
}

void FormatExponent(String& out, double value, int precision, int expDigits, char16_t decSep) {
  TFloatRec r = FloatToDecimal(value);
  if (r.Special) return PutSpecial(out, r);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  RoundDigits(r, precision);
  if (r.Negative && r.Count > 0) out += u'-';
  out += static_cast<char16_t>(DigitAt(r, 0));
  if (precision > 1) {
    out += decSep;
    for (int i = 1; i < precision; ++i) out += static_cast<char16_t>(DigitAt(r, i));
  }
  PutExponent(out, r.Count ? r.Exponent - 1 : 0, expDigits, true);
}

void FormatFixed(String& out, double value, int decimals, char16_t decSep, char16_t thousandSep) {
  TFloatRec r = FloatToDecimal(value);
  if (r.Special) return PutSpecial(out, r);
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  if (r.Exponent > 18) return FormatExponent(out, value, 18, 3, decSep);
  RoundDigits(r, std::min(18, r.Exponent + decimals));
  if (r.Negative && r.Count > 0) out += u'-';
  if (r.Exponent <= 0 || r.Count == 0) {
    out += u'0';
  } else {
    for (int i = 0; i < r.Exponent; ++i) {
      if (thousandSep && i > 0 && (r.Exponent - i) % 3 == 0) out += thousandSep;
      out += static_cast<char16_t>(DigitAt(r, i));
    }
  }
  if (decimals > 0) {
    out += decSep;
    int start = r.Count ? r.Exponent : 0;
    for (int i = 0; i < decimals; ++i) out += static_cast<char16_t>(r.Count ? DigitAt(r, start + i) : '0');
  }
}

void FormatGeneral(String& out, double value, int precision, int expDigits, char16_t decSep) {
  TFloatRec r = FloatToDecimal(value);
  if (r.Special) return PutSpecial(out, r);
  if (precision < 1 || precision > 18) precision = 15;
  RoundDigits(r, precision);
  if (r.Count == 0) {
    out += u'0';
    return;
  }
  if (r.Negative) out += u'-';
  if (r.Exponent > precision || r.Exponent < -3) {
    out += static_cast<char16_t>(r.Digits[0]);
    if (r.Count > 1) {
      out += decSep;
      for (int i = 1; i < r.Count; ++i) out += static_cast<char16_t>(r.Digits[i]);
    }
    PutExponent(out, r.Exponent - 1, expDigits, false);
    return;
  }
  if (r.Exponent <= 0) {
    out += u'0';
    out += decSep;
    for (int i = r.Exponent; i < 0; ++i) out += u'0';
    for (int i = 0; i < r.Count; ++i) out += static_cast<char16_t>(r.Digits[i]);
    return;
  }
  for (int i = 0; i < r.Exponent; ++i) out += static_cast<char16_t>(DigitAt(r, i));
  if (r.Count > r.Exponent) {
    out += decSep;
    for (int i = r.Exponent; i < r.Count; ++i) out += static_cast<char16_t>(r.Digits[i]);
  }
}

void FormatCurrency(String& out, double value, int decimals, const TFormatSettings& fs) {
  String number;
  FormatFixed(number, std::fabs(value), decimals, fs.DecimalSeparator, fs.ThousandSeparator);
  bool negative = value < 0 && number.find_first_not_of(String(u"0") + fs.DecimalSeparator + fs.ThousandSeparator) != String::npos;
  const String& cur = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 0: out += cur; out += number; break;
      case 1: out += number; out += cur; break;
      case 2: out += cur; out += u' '; out += number; break;
      default: out += number; out += u' '; out += cur; break;
    }
    return;
  }
  switch (fs.NegCurrFormat) {
    case 0: out += u'('; out += cur; out += number; out += u')'; break;
    case 1: out += u'-'; out += cur; out += number; break;
    case 2: out += cur; out += u'-'; out += number; break;
    case 3: out += cur; out += number; out += u'-'; break;
    case 4: out += u'('; out += number; out += cur; out += u')'; break;
    case 5: out += u'-'; out += number; out += cur; break;
    case 6: out += number; out += u'-'; out += cur; break;
    case 7: out += number; out += cur; out += u'-'; break;
    case 9: out += u'-'; out += cur; out += u' '; out += number; break;
    case 10: out += number; out += u' '; out += cur; out += u'-'; break;
    case 11: out += cur; out += u' '; out += number; out += u'-'; break;
    case 12: out += cur; out += u' '; out += u'-'; out += number; break;
    case 13: out += number; out += u'-'; out += u' '; out += cur; break;
    case 14: out += u'('; out += cur; out += u' '; out += number; out += u')'; break;
    case 15: out += u'('; out += number; out += u' '; out += cur; out += u')'; break;
    default: out += u'-'; out += number; out += u' '; out += cur; break;  // 8
  }
}

void AppendAscii(String& out, const char* b, const char* e) {
  for (; b < e; ++b) out += static_cast<char16_t>(*b);
}

// ---------------------------------------------------------------------------
// Format

[[noreturn]] void FormatError(StringView format) {
  throw EConvertError(u"Format '%s' invalid or incompatible with argument", {format});
}

class TFormatter {
 public:
  TFormatter(StringView format, const TVarRec* args, size_t count, const TFormatSettings& fs)
      : FFormat(format), FArgs(args), FCount(count), FFs(fs) {}

  String Run() {
    String out;
    out.reserve(FFormat.size() + 16 * FCount);
    const size_t n = FFormat.size();
    size_t i = 0;
    while (i < n) {
      size_t pct = FFormat.find(u'%', i);
      if (pct == StringView::npos) pct = n;
      out.append(FFormat.data() + i, pct - i);
      if (pct >= n) break;
      i = pct + 1;
      if (i >= n) FormatError(FFormat);
      if (FFormat[i] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      i = Spec(out, i);
    }
    return out;
  }

 private:
  const TVarRec& NextArg() {
    if (FArgIndex >= FCount) FormatError(FFormat);
    return FArgs[FArgIndex++];
  }

  // Reads a number or '*' (taken from the arguments); -1 when absent.
  int ReadNumber(size_t& i) {
    const size_t n = FFormat.size();
    if (i < n && FFormat[i] == u'*') {
      ++i;
      const TVarRec& a = NextArg();
      if (a.Kind != TVarRec::vkInteger && a.Kind != TVarRec::vkInt64) FormatError(FFormat);
      return static_cast<int>(std::clamp<int64_t>(a.I64, -1, 1 << 20));
    }
    if (i >= n || FFormat[i] < u'0' || FFormat[i] > u'9') return -1;
    int64_t v = 0;
    while (i < n && FFormat[i] >= u'0' && FFormat[i] <= u'9') {
      v = v * 10 + (FFormat[i] - u'0');
      if (v > (1 << 20)) FormatError(FFormat);
      ++i;
    }
    return static_cast<int>(v);
  }

  size_t Spec(String& out, size_t i) {
    const size_t n = FFormat.size();
    bool left = false;
    int width = -1, prec = -1;
    // [index ":"] ["-"] [width] ["." prec] type
    int num = ReadNumber(i);
    if (i < n && FFormat[i] == u':') {
      if (num < 0) num = 0;
      FArgIndex = static_cast<size_t>(num);
      ++i;
      num = -1;
    }
    if (num < 0) {
      if (i < n && FFormat[i] == u'-') {
        left = true;
        ++i;
      }
      width = ReadNumber(i);
    } else {
      width = num;
    }
    if (i < n && FFormat[i] == u'.') {
      ++i;
      prec = ReadNumber(i);
      if (prec < 0) prec = 0;
    }
    if (i >= n) FormatError(FFormat);
    char16_t type = FFormat[i++];
    if (type >= u'a' && type <= u'z') type = static_cast<char16_t>(type - 32);

    size_t start = out.size();
    const TVarRec& a = NextArg();
    switch (type) {
      case u'D': Integer(out, a, prec, false, false); break;
      case u'U': Integer(out, a, prec, true, false); break;
      case u'X': Integer(out, a, prec, true, true); break;
      case u'S': Str(out, a, prec); break;
      case u'P': {
        if (a.Kind != TVarRec::vkPointer) FormatError(FFormat);
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof(buf), reinterpret_cast<uintptr_t>(a.P), 16);
        for (int k = static_cast<int>(res.ptr - buf); k < static_cast<int>(sizeof(void*) * 2); ++k) out += u'0';
        for (char* c = buf; c < res.ptr; ++c) out += static_cast<char16_t>(*c >= 'a' ? *c - 32 : *c);
        break;
      }
      case u'E': case u'F': case u'G': case u'N': case u'M': {
        if (a.Kind != TVarRec::vkExtended) FormatError(FFormat);
        double v = a.D;
        if (type == u'E') FormatExponent(out, v, prec < 0 ? 15 : prec, 3, FFs.DecimalSeparator);
        else if (type == u'F') FormatFixed(out, v, prec < 0 ? 2 : prec, FFs.DecimalSeparator, 0);
        else if (type == u'N') FormatFixed(out, v, prec < 0 ? 2 : prec, FFs.DecimalSeparator, FFs.ThousandSeparator);
        else if (type == u'G') FormatGeneral(out, v, prec < 0 ? 15 : prec, 3, FFs.DecimalSeparator);
        else FormatCurrency(out, v, prec < 0 ? FFs.CurrencyDecimals : prec, FFs);
        break;
      }
      default:
        FormatError(FFormat);
    }
    size_t len = out.size() - start;
    if (width > 0 && len < static_cast<size_t>(width)) {
      size_t pad = static_cast<size_t>(width) - len;
      if (left) out.append(pad, u' ');
      else out.insert(start, pad, u' ');
    }
    return i;
  }

  void Integer(String& out, const TVarRec& a, int prec, bool asUnsigned, bool hex) {
    uint64_t mag;
    bool negative = false;
    switch (a.Kind) {
      case TVarRec::vkInteger:
        if (asUnsigned) mag = static_cast<uint32_t>(static_cast<int32_t>(a.I64));
        else { negative = a.I64 < 0; mag = negative ? 0 - static_cast<uint64_t>(a.I64) : static_cast<uint64_t>(a.I64); }
        break;
      case TVarRec::vkInt64:
        if (asUnsigned) mag = static_cast<uint64_t>(a.I64);
        else { negative = a.I64 < 0; mag = negative ? 0 - static_cast<uint64_t>(a.I64) : static_cast<uint64_t>(a.I64); }
        break;
      case TVarRec::vkUInt64:
        mag = a.U64;
        break;
      default:
        FormatError(FFormat);
    }
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof(buf), mag, hex ? 16 : 10);
    int len = static_cast<int>(res.ptr - buf);
    if (negative) out += u'-';
    for (int k = len; k < prec; ++k) out += u'0';
    for (char* c = buf; c < res.ptr; ++c) out += static_cast<char16_t>(*c >= 'a' ? *c - 32 : *c);
  }

  void Str(String& out, const TVarRec& a, int prec) {
    StringView s;
    String tmp;
    switch (a.Kind) {
      case TVarRec::vkString: s = a.S; break;
      case TVarRec::vkChar: s = StringView(&a.C, 1); break;
      case TVarRec::vkVariant:
        tmp = VarToStr(*a.V);
        s = tmp;
        break;
      default:
        FormatError(FFormat);
    }
    if (prec >= 0 && s.size() > static_cast<size_t>(prec)) s = s.substr(0, static_cast<size_t>(prec));
    out.append(s);
  }

  StringView FFormat;
  const TVarRec* FArgs;
  size_t FCount;
  const TFormatSettings& FFs;
  size_t FArgIndex = 0;
};

}  // namespace

String Format(StringView format, std::initializer_list<TVarRec> args) {
  return TFormatter(format, args.begin(), args.size(), FormatSettings()).Run();
}

String Format(StringView format, const std::vector<TVarRec>& args) {
  return TFormatter(format, args.data(), args.size(), FormatSettings()).Run();
}

String Format(StringView format, const std::vector<TVarRec>& args, const TFormatSettings& settings) {
  return TFormatter(format, args.data(), args.size(), settings).Run();
}

// ---------------------------------------------------------------------------
// Integers

String IntToStr(int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  String r;
  AppendAscii(r, buf, res.ptr);
  return r;
}

String UIntToStr(uint64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  String r;
  AppendAscii(r, buf, res.ptr);
  return r;
}

String IntToHex(int64_t value, int digits) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), static_cast<uint64_t>(value), 16);
  String r;
  for (int k = static_cast<int>(res.ptr - buf); k < digits; ++k) r += u'0';
  for (char* c = buf; c < res.ptr; ++c) r += static_cast<char16_t>(*c >= 'a' ? *c - 32 : *c);
  return r;
}

namespace {

// Delphi's Val for integers: leading blanks, sign, decimal or "$"/"0x" hex, nothing after.
// Hex may fill all `bits` (wrapping into the negative range); decimal must fit signed.
bool ParseInteger(StringView s, int bits, int64_t& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  bool hex = false;
  if (i < n && s[i] == u'$') { hex = true; ++i; }
  else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) { hex = true; i += 2; }
  if (i >= n) return false;
  uint64_t acc = 0;
  const uint64_t limit = hex ? (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1)
                             : (uint64_t(1) << (bits - 1)) - (negative ? 0 : 1);
  for (; i < n; ++i) {
    char16_t c = s[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    unsigned base = hex ? 16 : 10;
    if (acc > (limit - d) / base) return false;
    acc = acc * base + d;
  }
  if (hex && bits == 32) acc = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(acc))));
  uint64_t r = negative ? 0 - acc : acc;
  value = static_cast<int64_t>(r);
  return true;
}

[[noreturn]] void NotInteger(StringView s) { throw EConvertError(u"'%s' is not a valid integer value", {ShortForMessage(s)}); }

}  // namespace

bool TryStrToInt(StringView s, int32_t& value) {
  int64_t v;
  if (!ParseInteger(s, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(StringView s, int64_t& value) { return ParseInteger(s, 64, value); }

int32_t StrToInt(StringView s) {
  int32_t v;
  if (!TryStrToInt(s, v)) NotInteger(s);
  return v;
}

int64_t StrToInt64(StringView s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) NotInteger(s);
  return v;
}

int32_t StrToIntDef(StringView s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(StringView s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

// ---------------------------------------------------------------------------
// Floats

String FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

String FloatToStr(double value, const TFormatSettings& settings) {
  String r;
  FormatGeneral(r, value, 15, 0, settings.DecimalSeparator);
  return r;
}

String FloatToStrF(double value, char16_t format, int precision, int digits) {
  const TFormatSettings& fs = FormatSettings();
  String r;
  switch (format) {
    case u'e': case u'E': FormatExponent(r, value, precision, digits, fs.DecimalSeparator); break;
    case u'f': case u'F':
      if (precision > 0 && precision < 18 && std::fabs(value) >= std::pow(10.0, precision)) {
        FormatExponent(r, value, precision, 3, fs.DecimalSeparator);
      } else {
        FormatFixed(r, value, digits, fs.DecimalSeparator, 0);
      }
      break;
    case u'n': case u'N': FormatFixed(r, value, digits, fs.DecimalSeparator, fs.ThousandSeparator); break;
    case u'm': case u'M': FormatCurrency(r, value, digits, fs); break;
    default: FormatGeneral(r, value, precision, digits, fs.DecimalSeparator); break;
  }
  return r;
}

bool TryStrToFloat(StringView s, double& value) { return TryStrToFloat(s, value, FormatSettings()); }

bool TryStrToFloat(StringView s, double& value, const TFormatSettings& settings) {
  // Blanks around, optional sign, digits with the decimal separator, optional exponent.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == u' ') ++b;
  while (e > b && s[e - 1] == u' ') --e;
  if (b == e || e - b > 400) return false;
  char buf[416];
  size_t n = 0;
  size_t i = b;
  bool negative = false;
  if (s[i] == u'+' || s[i] == u'-') negative = s[i++] == u'-';
  bool digits = false, sep = false, exp = false;
  for (; i < e; ++i) {
    char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      buf[n++] = static_cast<char>(c);
      digits = true;
    } else if (c == settings.DecimalSeparator && !sep && !exp) {
      buf[n++] = '.';
      sep = true;
    } else if ((c == u'e' || c == u'E') && digits && !exp) {
      buf[n++] = 'e';
      exp = true;
      if (i + 1 < e && (s[i + 1] == u'+' || s[i + 1] == u'-')) buf[n++] = static_cast<char>(s[++i]);
      if (i + 1 >= e) return false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  double v;
  auto res = std::from_chars(buf, buf + n, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a value.
    if (exp && std::memchr(buf, '-', n)) v = 0;
    else return false;
  } else if (res.ec != std::errc() || res.ptr != buf + n) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

double StrToFloat(StringView s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError(u"'%s' is not a valid floating point value", {ShortForMessage(s)});
  return v;
}

double StrToFloatDef(StringView s, double def) {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

String BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? u"True" : u"False";
  return value ? u"-1" : u"0";
}

bool StrToBool(StringView s) {
  double d;
  if (TryStrToFloat(s, d)) return d != 0;
  if (SameText(s, u"True")) return true;
  if (SameText(s, u"False")) return false;
  throw EConvertError(u"'%s' is not a valid boolean value", {ShortForMessage(s)});
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

// ---------------------------------------------------------------------------
// Strings

String Trim(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return String(s.substr(b, e - b));
}

String TrimLeft(StringView s) {
  size_t b = 0;
  while (b < s.size() && s[b] <= u' ') ++b;
  return String(s.substr(b));
}

String TrimRight(StringView s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] <= u' ') --e;
  return String(s.substr(0, e));
}

namespace {

// Letter case for the scripts the system meets: Latin-1, Latin Extended-A, Greek, Cyrillic.
char16_t ToUpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

char16_t ToLowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

int CompareFolded(StringView a, StringView b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    x = ToUpperChar(x);
    y = ToUpperChar(y);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

String UpperCase(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

String LowerCase(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

String AnsiUpperCase(StringView s) {
  String r(s);
  for (auto& c : r) c = ToUpperChar(c);
  return r;
}

String AnsiLowerCase(StringView s) {
  String r(s);
  for (auto& c : r) c = ToLowerChar(c);
  return r;
}

bool SameText(StringView a, StringView b) { return a.size() == b.size() && CompareFolded(a, b) == 0; }

int CompareText(StringView a, StringView b) { return CompareFolded(a, b); }

int CompareStr(StringView a, StringView b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

String QuotedStr(StringView s, char16_t quote) {
  String r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char16_t c : s) {
    r += c;
    if (c == quote) r += c;
  }
  r += quote;
  return r;
}

String EscapeSqlLiteral(StringView s) {
  String r;
  r.reserve(s.size());
  for (char16_t c : s) {
    r += c;
    if (c == u'\'') r += c;
  }
  return r;
}

namespace {

size_t FindText(StringView s, StringView sub, size_t from, bool ignoreCase) {
  if (!ignoreCase) return s.find(sub, from);
  if (sub.size() > s.size()) return StringView::npos;
  for (size_t i = from; i + sub.size() <= s.size(); ++i)
    if (CompareFolded(s.substr(i, sub.size()), sub) == 0) return i;
  return StringView::npos;
}

}  // namespace

String StringReplace(StringView s, StringView oldPattern, StringView newPattern, bool replaceAll,
                     bool ignoreCase) {
  if (oldPattern.empty()) return String(s);
  String r;
  r.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t hit = FindText(s, oldPattern, pos, ignoreCase);
    if (hit == StringView::npos) break;
    r.append(s.substr(pos, hit - pos));
    r.append(newPattern);
    pos = hit + oldPattern.size();
    if (!replaceAll) break;
  }
  r.append(s.substr(pos));
  return r;
}

int Pos(StringView sub, StringView s, int offset) {
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
  size_t hit = s.find(sub, static_cast<size_t>(offset - 1));
  return hit == StringView::npos ? 0 : static_cast<int>(hit) + 1;
}

String Copy(StringView s, int index, int count) {
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return String();
  return String(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
}

bool StartsText(StringView sub, StringView s) {
  return sub.size() <= s.size() && CompareFolded(s.substr(0, sub.size()), sub) == 0;
}

bool EndsText(StringView sub, StringView s) {
  return sub.size() <= s.size() && CompareFolded(s.substr(s.size() - sub.size()), sub) == 0;
}

bool ContainsText(StringView s, StringView sub) { return FindText(s, sub, 0, true) != StringView::npos; }

// ---------------------------------------------------------------------------
// Paths and files

namespace {

bool IsPathDelimiter(char16_t c) { return kPathDelimiters.find(c) != StringView::npos; }

// The last separator or extension dot.
size_t LastDotOrDelimiter(StringView path) {
  for (size_t p = path.size(); p-- > 0;)
    if (path[p] == u'.' || IsPathDelimiter(path[p])) return p;
  return StringView::npos;
}

}  // namespace

String IncludeTrailingPathDelimiter(StringView path) {
  String r(path);
  if (r.empty() || !IsPathDelimiter(r.back())) r += PathDelim;
  return r;
}

String ExcludeTrailingPathDelimiter(StringView path) {
  String r(path);
  if (r.size() > 1 && IsPathDelimiter(r.back())) r.pop_back();
  return r;
}

String ExtractFilePath(StringView path) {
  size_t p = path.find_last_of(kPathDelimiters);
  return p == StringView::npos ? String() : String(path.substr(0, p + 1));
}

String ExtractFileName(StringView path) {
  size_t p = path.find_last_of(kPathDelimiters);
  return String(p == StringView::npos ? path : path.substr(p + 1));
}

String ExtractFileExt(StringView path) {
  size_t p = LastDotOrDelimiter(path);
  if (p == StringView::npos || path[p] != u'.') return String();
  return String(path.substr(p));
}

String ExtractFileDir(StringView path) {
  size_t p = path.find_last_of(kPathDelimiters);
  if (p == StringView::npos) return String();
  if (p == 0) return String(path.substr(0, 1));  // the root
  return String(path.substr(0, p));
}

String ChangeFileExt(StringView path, StringView ext) {
  size_t p = LastDotOrDelimiter(path);
  String r(p != StringView::npos && path[p] == u'.' ? path.substr(0, p) : path);
  r.append(ext);
  return r;
}

bool FileExists(StringView path) {
  return FileSystem::GetFileKind(PathToNative(path)) == FileSystem::TFileKind::fkRegular;
}

bool DirectoryExists(StringView path) {
  return FileSystem::GetFileKind(PathToNative(path)) == FileSystem::TFileKind::fkDirectory;
}

bool DeleteFile(StringView path) {
  if (FileSystem::GetFileKind(PathToNative(path)) == FileSystem::TFileKind::fkMissing) return false;
  return FileSystem::RemoveFile(PathToNative(path)) == 0;
}

bool ForceDirectories(StringView path) {
  String dir = ExcludeTrailingPathDelimiter(path);
  return !dir.empty() && FileSystem::CreateDirectories(PathToNative(dir)) == 0;
}


String ShortForMessage(StringView s, size_t maxLength) {
  String r;
  const size_t shown = std::min(s.size(), maxLength);
  for (size_t i = 0; i < shown; ++i) {
    const char16_t c = s[i];
    switch (c) {
      case u'\r': r += u"\\r"; break;
      case u'\n': r += u"\\n"; break;
      case u'\t': r += u"\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) r += Format(u"\\x%.2x", {int(c)});
        else r += c;
    }
  }
  if (shown < s.size()) r += Format(u"\u2026 (%d characters)", {int64_t(s.size())});
  return r;
}

String QuoteForMessage(StringView s, size_t maxLength) { return u"\"" + ShortForMessage(s, maxLength) + u"\""; }
