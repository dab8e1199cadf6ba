// The runtime's exception family, Format, conversions and string helpers, with the
// standard message texts callers and users rely on.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtl/ustring.h"

class Variant;

// One argument of Format (Delphi's "array of const" element). Views do not own: the
// arguments live until the end of the full expression that calls Format.
class TVarRec {
 public:
  enum TKind { vkInteger, vkInt64, vkUInt64, vkExtended, vkString, vkChar, vkPointer, vkBoolean, vkVariant };
  TVarRec(int v) : Kind(vkInteger), I64(v) {}
  TVarRec(unsigned v) : Kind(vkInt64), I64(v) {}
  TVarRec(long v) : Kind(vkInt64), I64(v) {}
  TVarRec(long long v) : Kind(vkInt64), I64(v) {}
  TVarRec(unsigned long v) : Kind(vkUInt64), U64(v) {}
  TVarRec(unsigned long long v) : Kind(vkUInt64), U64(v) {}
  TVarRec(double v) : Kind(vkExtended), D(v) {}
  TVarRec(const String& v) : Kind(vkString), S(v) {}
  TVarRec(StringView v) : Kind(vkString), S(v) {}
  TVarRec(const char16_t* v) : Kind(vkString), S(v ? StringView(v) : StringView()) {}
  TVarRec(char16_t v) : Kind(vkChar), C(v) {}
  TVarRec(bool v) : Kind(vkBoolean), B(v) {}
  TVarRec(const void* v) : Kind(vkPointer), P(v) {}
  // A narrow literal would pass as a pointer; write u"..." (or U("...")) instead.
  TVarRec(const char* v) = delete;
  TVarRec(const Variant& v) : Kind(vkVariant), V(&v) {}

  TKind Kind;
  union {
    int64_t I64;
    uint64_t U64;
    double D;
    char16_t C;
    bool B;
    const void* P;
    const Variant* V;
  };
  StringView S;
};

// Base of every failure; carries the message the user sees.
class Exception : public std::exception {
 public:
  explicit Exception(String message);
  Exception(const String& format, std::initializer_list<TVarRec> args);  // CreateFmt
  ~Exception() override = default;

  const String& Message() const { return FMessage; }
  void SetMessage(String message);
  // The class name as the system spells it ("Exception", "EConvertError", ...).
  virtual const char16_t* ClassName() const { return u"Exception"; }
  // UTF-8 of the message, for std::exception users.
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  std::string FUtf8;
};

// Declares an exception class with its system name, derived from PARENT.
#define RTL_DECLARE_EXCEPTION(NAME, PARENT)                                   \
  class NAME : public PARENT {                                                \
   public:                                                                    \
    using PARENT::PARENT;                                                     \
    const char16_t* ClassName() const override { return u## #NAME; }          \
  }

RTL_DECLARE_EXCEPTION(EAbort, Exception);          // the silent abort
RTL_DECLARE_EXCEPTION(EConvertError, Exception);
RTL_DECLARE_EXCEPTION(EVariantError, Exception);
RTL_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
RTL_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);  // "Overflow while converting variant of type (%s) into type (%s)"
RTL_DECLARE_EXCEPTION(EListError, Exception);
RTL_DECLARE_EXCEPTION(EStreamError, Exception);
RTL_DECLARE_EXCEPTION(EFilerError, EStreamError);
RTL_DECLARE_EXCEPTION(EFOpenError, EFilerError);   // "Cannot open file \"%s\". %s"
RTL_DECLARE_EXCEPTION(EFCreateError, EFilerError); // "Cannot create file \"%s\". %s"
RTL_DECLARE_EXCEPTION(EInOutError, Exception);
RTL_DECLARE_EXCEPTION(EIntError, Exception);
RTL_DECLARE_EXCEPTION(EDivByZero, EIntError);      // "Division by zero"
RTL_DECLARE_EXCEPTION(EIntOverflow, EIntError);
RTL_DECLARE_EXCEPTION(ERangeError, EIntError);
RTL_DECLARE_EXCEPTION(EMathError, Exception);
RTL_DECLARE_EXCEPTION(EZeroDivide, EMathError);
RTL_DECLARE_EXCEPTION(EInvalidOp, EMathError);
RTL_DECLARE_EXCEPTION(EArgumentException, Exception);
RTL_DECLARE_EXCEPTION(EInvalidPointer, Exception);
RTL_DECLARE_EXCEPTION(EAccessViolation, Exception);
RTL_DECLARE_EXCEPTION(EInvalidOperation, Exception);

// The operating-system error: "System Error.  Code: %d.\r\n%s%s".
class EOSError : public Exception {
 public:
  EOSError(int errorCode, const String& systemMessage, const String& extra = String());
  const char16_t* ClassName() const override { return u"EOSError"; }
  int ErrorCode;
};

[[noreturn]] void Abort();  // raises EAbort("Operation aborted")

// Delphi-compatible Format: %s %d %u %x %f %e %g %n %m %p, index "%0:s", "*" width,
// "-" left alignment, width, precision, "%.2d", "%%". Bad patterns raise EConvertError
// with "Format '%s' invalid or incompatible with argument".
String Format(StringView format, std::initializer_list<TVarRec> args);
String Format(StringView format, const std::vector<TVarRec>& args);

// Integer and float conversions with the standard error texts.
String IntToStr(int64_t value);
String UIntToStr(uint64_t value);
String IntToHex(int64_t value, int digits);
int32_t StrToInt(StringView s);            // "'%s' is not a valid integer value"
int64_t StrToInt64(StringView s);
int32_t StrToIntDef(StringView s, int32_t def);
int64_t StrToInt64Def(StringView s, int64_t def);
bool TryStrToInt(StringView s, int32_t& value);
bool TryStrToInt64(StringView s, int64_t& value);
// Floats use the regional decimal separator (Czech: ',') unless one is given.
String FloatToStr(double value);
String FloatToStrF(double value, char16_t format /* 'f','e','g','n' */, int precision, int digits);
double StrToFloat(StringView s);           // "'%s' is not a valid floating point value"
double StrToFloatDef(StringView s, double def);
bool TryStrToFloat(StringView s, double& value);
String BoolToStr(bool value, bool useBoolStrs = false);  // "-1"/"0" or "True"/"False"
bool StrToBool(StringView s);               // "'%s' is not a valid boolean value"

// Regional settings used by conversions (Czech by default; the platform may change them).
struct TFormatSettings {
  char16_t DecimalSeparator = u',';
  char16_t ThousandSeparator = u'\u00A0';
  char16_t DateSeparator = u'.';
  char16_t TimeSeparator = u':';
  String ShortDateFormat = u"d.M.yyyy";
  String LongDateFormat = u"d. MMMM yyyy";
  String ShortTimeFormat = u"H:mm";
  String LongTimeFormat = u"H:mm:ss";
  String CurrencyString = u"K\u010D";
  // Currency layout as Windows numbers it: 3 = "1 Kč", 8 = "-1 Kč".
  uint8_t CurrencyFormat = 3;
  uint8_t NegCurrFormat = 8;
  uint8_t CurrencyDecimals = 2;
  String TimeAMString = u"dop.";
  String TimePMString = u"odp.";
  // Two-digit years fall within this many years before the current one.
  int TwoDigitYearCenturyWindow = 50;
  String ShortMonthNames[12] = {u"led", u"\u00FAno", u"b\u0159e", u"dub", u"kv\u011B", u"\u010Dvn",
                                u"\u010Dvc", u"srp", u"z\u00E1\u0159", u"\u0159\u00EDj", u"lis", u"pro"};
  String LongMonthNames[12] = {u"leden", u"\u00FAnor", u"b\u0159ezen", u"duben", u"kv\u011Bten",
                               u"\u010Derven", u"\u010Dervenec", u"srpen", u"z\u00E1\u0159\u00ED",
                               u"\u0159\u00EDjen", u"listopad", u"prosinec"};
  String ShortDayNames[7] = {u"ne", u"po", u"\u00FAt", u"st", u"\u010Dt", u"p\u00E1", u"so"};  // Sunday first
  String LongDayNames[7] = {u"ned\u011Ble", u"pond\u011Bl\u00ED", u"\u00FAter\u00FD", u"st\u0159eda",
                            u"\u010Dtvrtek", u"p\u00E1tek", u"sobota"};
};
TFormatSettings& FormatSettings();
// Forms with explicit settings, e.g. a '.' decimal separator for machine-written text.
String Format(StringView format, const std::vector<TVarRec>& args, const TFormatSettings& settings);
String FloatToStr(double value, const TFormatSettings& settings);
bool TryStrToFloat(StringView s, double& value, const TFormatSettings& settings);

// Blanks and control characters (<= ' ') are trimmed.
String Trim(StringView s);
String TrimLeft(StringView s);
String TrimRight(StringView s);

String UpperCase(StringView s);      // ASCII letters only, as Delphi's UpperCase
String LowerCase(StringView s);
String AnsiUpperCase(StringView s);  // every letter
String AnsiLowerCase(StringView s);
bool SameText(StringView a, StringView b);   // without letter case (every letter)
int CompareText(StringView a, StringView b);
int CompareStr(StringView a, StringView b);
String QuotedStr(StringView s, char16_t quote = u'\'');  // doubles the quote inside
// The one helper that doubles single quotes for SQL literals (without the outer quotes).
String EscapeSqlLiteral(StringView s);
String StringReplace(StringView s, StringView oldPattern, StringView newPattern,
                     bool replaceAll = true, bool ignoreCase = false);
int Pos(StringView sub, StringView s, int offset = 1);  // 1-based, 0 when absent
String Copy(StringView s, int index, int count);         // 1-based, clamps like Delphi
bool StartsText(StringView sub, StringView s);
bool EndsText(StringView sub, StringView s);
bool ContainsText(StringView s, StringView sub);
// The folder separator paths are joined with (Delphi's PathDelim): '\' on Windows, '/'
// elsewhere. Windows also reads '/' as one; kPathDelimiters holds every separator read.
#if defined(_WIN32)
constexpr char16_t PathDelim = u'\\';
constexpr StringView kPathDelimiters = u"\\/";
#else
constexpr char16_t PathDelim = u'/';
constexpr StringView kPathDelimiters = u"/";
#endif
String IncludeTrailingPathDelimiter(StringView path);
String ExcludeTrailingPathDelimiter(StringView path);
String ExtractFilePath(StringView path);   // with the trailing delimiter
String ExtractFileName(StringView path);
String ExtractFileExt(StringView path);    // with the dot
String ExtractFileDir(StringView path);
String ChangeFileExt(StringView path, StringView ext);
bool FileExists(StringView path);
bool DirectoryExists(StringView path);
bool DeleteFile(StringView path);
bool ForceDirectories(StringView path);
// The system's message for a Windows error code (Windows' own English text), or for an
// error of the file-system unit (rtl/syserror.cpp holds the one table).
String SysErrorMessage(int errorCode);

// Outside text quoted in a message: line breaks, tabs and other control characters
// escaped (\r, \n, \t, \xNN), and text beyond maxLength characters cut with "…" and the
// full length, so a message stays one readable line of reasonable size.
constexpr size_t kMessageQuoteLength = 80;
constexpr size_t kPathQuoteLength = 260;
String ShortForMessage(StringView s, size_t maxLength = kMessageQuoteLength);
// The same in double quotes: an empty value shows as "".
String QuoteForMessage(StringView s, size_t maxLength = kMessageQuoteLength);
