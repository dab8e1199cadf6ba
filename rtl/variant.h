// Variant: the tagged value the data-access and script layers pass around.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/ustring.h"

enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varUString = 0x0102,
  varArray = 0x2000,  // here always an array of variants (varArray | varVariant)
  varBytes = 0x2011,  // varArray | varByte
};

// Currency is a fixed-point number with four decimals, stored scaled by 10000.
struct Currency {
  int64_t Scaled = 0;
  static Currency FromDouble(double v);
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
};

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(bool v);
  Variant(int32_t v);
  Variant(uint32_t v);  // varLongWord
  Variant(int64_t v);
  Variant(double v);
  Variant(Currency v);
  Variant(const String& v);
  Variant(String&& v);
  Variant(const char16_t* v);
  static Variant Null();
  static Variant FromDateTime(TDateTime v);
  static Variant FromBytes(std::vector<uint8_t> bytes);
  static Variant FromArray(std::vector<Variant> items);

  TVarType VarType() const;
  bool IsEmpty() const { return VarType() == varEmpty; }
  bool IsNull() const { return VarType() == varNull; }

  // Conversions raise EVariantTypeCastError
  // "Could not convert variant of type (%s) into type (%s)", also for a string that does
  // not read as the target type (by the regional rules); a value out of the target's range
  // raises EVariantOverflowError.
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  String AsString() const;  // Null raises; use VarToStr for the lenient form
  const std::vector<Variant>& AsArray() const;
  const std::vector<uint8_t>& AsBytes() const;

  // Delphi's "=": Null equals Null only, Empty equals Empty and ""/0; numbers compare by
  // value, strings by text (with letter case); a string against a number, date or Boolean
  // is converted and raises EVariantTypeCastError when it does not convert; an array
  // against anything but an array raises too. Arrays compare item by item.
  bool Equals(const Variant& other) const;
  bool operator==(const Variant& other) const { return Equals(other); }

 private:
  int64_t ToInt64(TVarType target) const;
  double ToDouble(TVarType target) const;
  [[noreturn]] void CastError(TVarType target) const;
  struct TNull {};
  struct TDate { TDateTime Value; };
  struct TLongWord { uint32_t Value; };
  using TArray = std::shared_ptr<std::vector<Variant>>;
  using TBytes = std::shared_ptr<std::vector<uint8_t>>;
  std::variant<std::monostate, TNull, bool, int32_t, TLongWord, int64_t, double, Currency, TDate,
               String, TArray, TBytes>
      FValue;
};

String VarTypeAsText(TVarType type);  // "Empty", "Null", "Integer", "UnicodeString", ...
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
String VarToStr(const Variant& v);  // Null and Empty give ""
