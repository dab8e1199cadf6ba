// Variant conversions and comparison with the rules and messages of the runtime the
// system was written for.
#include "rtl/variant.h"

#include <cmath>
#include <cstring>

#include "rtl/sysutils.h"

namespace {

enum TIndex { ixEmpty, ixNull, ixBool, ixInt32, ixLongWord, ixInt64, ixDouble, ixCurrency, ixDate, ixString, ixArray, ixBytes };

[[noreturn]] void Overflow(TVarType from, TVarType to) {
  throw EVariantOverflowError(u"Overflow while converting variant of type (%s) into type (%s)",
                              {VarTypeAsText(from), VarTypeAsText(to)});
}

// Rounds half to even, as the system's variant conversions do.
int64_t RoundToInt64(double d, TVarType from, TVarType to) {
  double r = std::nearbyint(d);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) Overflow(from, to);
  return static_cast<int64_t>(r);
}

}  // namespace

Currency Currency::FromDouble(double v) {
  double scaled = std::nearbyint(v * 10000.0);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) Overflow(varDouble, varCurrency);
  return Currency{static_cast<int64_t>(scaled)};
}

Variant::Variant(bool v) : FValue(v) {}
Variant::Variant(int32_t v) : FValue(v) {}
Variant::Variant(uint32_t v) : FValue(TLongWord{v}) {}
Variant::Variant(int64_t v) : FValue(v) {}
Variant::Variant(double v) : FValue(v) {}
Variant::Variant(Currency v) : FValue(v) {}
Variant::Variant(const String& v) : FValue(v) {}
Variant::Variant(String&& v) : FValue(std::move(v)) {}
Variant::Variant(const char16_t* v) : FValue(String(v ? v : u"")) {}

Variant Variant::Null() {
  Variant v;
  v.FValue = TNull{};
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  Variant v;
  v.FValue = TDate{value};
  return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
  Variant v;
  v.FValue = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  return v;
}

Variant Variant::FromArray(std::vector<Variant> items) {
  Variant v;
  v.FValue = std::make_shared<std::vector<Variant>>(std::move(items));
  return v;
}

TVarType Variant::VarType() const {
  static const TVarType types[] = {varEmpty,    varNull,  varBoolean, varInteger, varLongWord, varInt64,
                                   varDouble,   varCurrency, varDate, varUString, varArray,    varBytes};
  return types[FValue.index()];
}

void Variant::CastError(TVarType target) const {
  throw EVariantTypeCastError(u"Could not convert variant of type (%s) into type (%s)",
                              {VarTypeAsText(VarType()), VarTypeAsText(target)});
}

int64_t Variant::ToInt64(TVarType target) const {
  switch (FValue.index()) {
    case ixEmpty: return 0;
    case ixBool: return std::get<bool>(FValue) ? -1 : 0;
    case ixInt32: return std::get<int32_t>(FValue);
    case ixLongWord: return std::get<TLongWord>(FValue).Value;
    case ixInt64: return std::get<int64_t>(FValue);
    case ixDouble: return RoundToInt64(std::get<double>(FValue), varDouble, target);
    case ixCurrency: {
      int64_t s = std::get<Currency>(FValue).Scaled;
      int64_t q = s / 10000, r = s % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      else if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case ixDate: return RoundToInt64(std::get<TDate>(FValue).Value, varDate, target);
    case ixString: {
      const String& s = std::get<String>(FValue);
      int64_t i;
      double d;
      if (TryStrToInt64(s, i)) return i;
      if (TryStrToFloat(s, d)) return RoundToInt64(d, varUString, target);
      if (SameText(Trim(s), u"True")) return -1;
      if (SameText(Trim(s), u"False")) return 0;
      CastError(target);
    }
    default: CastError(target);
  }
}

double Variant::ToDouble(TVarType target) const {
  switch (FValue.index()) {
    case ixEmpty: return 0;
    case ixBool: return std::get<bool>(FValue) ? -1 : 0;
    case ixInt32: return std::get<int32_t>(FValue);
    case ixLongWord: return std::get<TLongWord>(FValue).Value;
    case ixInt64: return static_cast<double>(std::get<int64_t>(FValue));
    case ixDouble: return std::get<double>(FValue);
    case ixCurrency: return std::get<Currency>(FValue).ToDouble();
    case ixDate: return std::get<TDate>(FValue).Value;
    case ixString: {
      double d;
      if (TryStrToFloat(std::get<String>(FValue), d)) return d;
      CastError(target);
    }
    default: CastError(target);
  }
}

bool Variant::AsBoolean() const {
  switch (FValue.index()) {
    case ixEmpty: return false;
    case ixBool: return std::get<bool>(FValue);
    case ixString: {
      String s = Trim(std::get<String>(FValue));
      double d;
      if (SameText(s, u"True")) return true;
      if (SameText(s, u"False")) return false;
      if (TryStrToFloat(s, d)) return d != 0;
      CastError(varBoolean);
    }
    case ixNull: case ixArray: case ixBytes: CastError(varBoolean);
    default: return ToDouble(varBoolean) != 0;
  }
}

int32_t Variant::AsInteger() const {
  if (FValue.index() == ixNull) CastError(varInteger);
  int64_t v = ToInt64(varInteger);
  if (v < INT32_MIN || v > INT32_MAX) Overflow(VarType(), varInteger);
  return static_cast<int32_t>(v);
}

int64_t Variant::AsInt64() const {
  if (FValue.index() == ixNull) CastError(varInt64);
  return ToInt64(varInt64);
}

double Variant::AsDouble() const {
  if (FValue.index() == ixNull) CastError(varDouble);
  return ToDouble(varDouble);
}

Currency Variant::AsCurrency() const {
  switch (FValue.index()) {
    case ixNull: CastError(varCurrency);
    case ixCurrency: return std::get<Currency>(FValue);
    case ixInt32: case ixLongWord: case ixInt64: case ixBool: {
      int64_t v = ToInt64(varCurrency);
      if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) Overflow(VarType(), varCurrency);
      return Currency{v * 10000};
    }
    default: {
      double d = ToDouble(varCurrency);
      double scaled = std::nearbyint(d * 10000.0);
      if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) Overflow(VarType(), varCurrency);
      return Currency{static_cast<int64_t>(scaled)};
    }
  }
}

TDateTime Variant::AsDateTime() const {
  switch (FValue.index()) {
    case ixNull: CastError(varDate);
    case ixString: {
      TDateTime d;
      if (TryStrToDateTime(std::get<String>(FValue), d)) return d;
      CastError(varDate);
    }
    default: return ToDouble(varDate);
  }
}

String Variant::AsString() const {
  switch (FValue.index()) {
    case ixEmpty: return String();
    case ixBool: return BoolToStr(std::get<bool>(FValue), true);
    case ixInt32: return IntToStr(std::get<int32_t>(FValue));
    case ixLongWord: return IntToStr(std::get<TLongWord>(FValue).Value);
    case ixInt64: return IntToStr(std::get<int64_t>(FValue));
    case ixDouble: return FloatToStr(std::get<double>(FValue));
    case ixCurrency: return FloatToStr(std::get<Currency>(FValue).ToDouble());
    case ixDate: return DateTimeToStr(std::get<TDate>(FValue).Value);
    case ixString: return std::get<String>(FValue);
    default: CastError(varUString);
  }
}

const std::vector<Variant>& Variant::AsArray() const {
  if (FValue.index() != ixArray) CastError(varArray);
  return *std::get<TArray>(FValue);
}

const std::vector<uint8_t>& Variant::AsBytes() const {
  if (FValue.index() != ixBytes) CastError(varBytes);
  return *std::get<TBytes>(FValue);
}

bool Variant::Equals(const Variant& other) const {
  const size_t a = FValue.index(), b = other.FValue.index();
  const bool arrA = a == ixArray || a == ixBytes, arrB = b == ixArray || b == ixBytes;
  if (arrA || arrB) {
    if (a == ixBytes && b == ixBytes) return AsBytes() == other.AsBytes();
    if (a == ixArray && b == ixArray) {
      const auto& x = AsArray();
      const auto& y = other.AsArray();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!x[i].Equals(y[i])) return false;
      return true;
    }
    if (arrA) CastError(other.VarType());
    other.CastError(VarType());
  }
  if (a == ixNull || b == ixNull) return a == b;
  if (a == ixEmpty && b == ixEmpty) return true;
  if (a == ixString && b == ixString) return std::get<String>(FValue) == std::get<String>(other.FValue);
  // Empty takes the other side's type.
  if (a == ixEmpty || b == ixEmpty) {
    const Variant& v = a == ixEmpty ? other : *this;
    if (v.FValue.index() == ixString) return std::get<String>(v.FValue).empty();
    if (v.FValue.index() == ixBool) return !std::get<bool>(v.FValue);
    return v.ToDouble(varDouble) == 0;
  }
  // A string meets a non-string: it is read as the other side's type.
  if (a == ixString || b == ixString) {
    const Variant& s = a == ixString ? *this : other;
    const Variant& v = a == ixString ? other : *this;
    switch (v.FValue.index()) {
      case ixBool: return s.AsBoolean() == std::get<bool>(v.FValue);
      case ixDate: return s.AsDateTime() == std::get<TDate>(v.FValue).Value;
      case ixInt32: case ixLongWord: case ixInt64: {
        int64_t i;
        if (TryStrToInt64(std::get<String>(s.FValue), i)) return i == v.ToInt64(varInt64);
        return s.ToDouble(varDouble) == v.ToDouble(varDouble);
      }
      default: return s.ToDouble(varDouble) == v.ToDouble(varDouble);
    }
  }
  auto integral = [](size_t ix) { return ix == ixBool || ix == ixInt32 || ix == ixLongWord || ix == ixInt64; };
  if (integral(a) && integral(b)) return ToInt64(varInt64) == other.ToInt64(varInt64);
  if (a == ixCurrency && b == ixCurrency)
    return std::get<Currency>(FValue).Scaled == std::get<Currency>(other.FValue).Scaled;
  return ToDouble(varDouble) == other.ToDouble(varDouble);
}

String VarTypeAsText(TVarType type) {
  unsigned t = type;
  if (t & varArray) {
    unsigned base = t & 0x0FFF;
    return u"Array " + (base == varEmpty ? String(u"Variant") : VarTypeAsText(static_cast<TVarType>(base)));
  }
  switch (t) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varSingle: return u"Single";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varOleStr: return u"OleStr";
    case varBoolean: return u"Boolean";
    case varVariant: return u"Variant";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"LongWord";
    case varInt64: return u"Int64";
    case varUInt64: return u"UInt64";
    case varUString: return u"UnicodeString";
    default: return u"$" + IntToHex(t, 4);
  }
}

String VarToStr(const Variant& v) { return v.IsNull() ? String() : v.AsString(); }
