// Four-part version numbers and privilege sets of the database toolkit.
#include "db_toolkit/common/UMIBDACTypes.h"

TFBDBVersion::TFBDBVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  SetMajor(major);
  SetMinor(minor);
  SetRelease(release);
  SetBuild(build);
}

namespace {
// One part: a decimal 32-bit integer with an optional sign after leading blanks. Hex forms
// that the general conversion would take are not version parts.
int32_t VersionPartToInt(StringView part) {
  size_t i = 0;
  while (i < part.size() && part[i] == u' ') ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == u'+' || part[i] == u'-')) negative = part[i++] == u'-';
  int64_t value = 0;
  size_t digits = 0;
  for (; i < part.size() && part[i] >= u'0' && part[i] <= u'9'; ++i, ++digits) {
    value = value * 10 + (part[i] - u'0');
    if (value > int64_t{2147483648}) break;
  }
  if (negative) value = -value;
  if (digits == 0 || i != part.size() || value > INT32_MAX || value < INT32_MIN)
    throw EConvertError(u"'%s' is not a valid integer value", {ShortForMessage(part)});
  return static_cast<int32_t>(value);
}
}  // namespace

TFBDBVersion TFBDBVersion::FromString(StringView text) {
  TFBDBVersion result;
  StringView rest = text;
  for (int shift = 48; shift >= 0; shift -= 16) {
    if (rest.empty()) break;  // missing trailing parts stay 0
    StringView part;
    size_t dot = rest.find(u'.');
    if (dot == StringView::npos) {
      part = rest;
      rest = StringView();
    } else {
      part = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
    }
    // Only the low 16 bits count: -1 reads as 65535, 65536 as 0.
    result.SetPart(shift, static_cast<uint16_t>(VersionPartToInt(part)));
  }
  return result;
}

TFBDBVersion TFBDBVersion::FromValue(int64_t value) {
  TFBDBVersion result;
  result.SetValue(value);
  return result;
}

String TFBDBVersion::ToString(int count) const {
  if (count < 1 || count > 4) throw Exception(u"Neplatný počet číslic \"%d\" pro řetězec verze", {count});
  char buffer[kTextSize];
  const std::string_view text = ToText(buffer, count);
  return String(text.begin(), text.end());
}

// Written out by hand: update scripts print one for every step.
std::string_view TFBDBVersion::ToText(char (&buffer)[kTextSize], int count) const {
  const uint16_t parts[4] = {Major(), Minor(), Release(), Build()};
  char* p = buffer;
  for (int i = 0; i < count && i < 4; ++i) {
    if (i) *p++ = '.';
    char digits[5];
    int n = 0;
    unsigned v = parts[i];
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) *p++ = digits[--n];
  }
  return std::string_view(buffer, static_cast<size_t>(p - buffer));
}

namespace {
const char16_t* const PrivilegeTexts[8] = {u"UNKNOWN", u"SELECT",  u"INSERT",     u"UPDATE",
                                           u"DELETE",  u"EXECUTE", u"REFERENCES", u"GRANT"};
}

const char16_t* FBDBPrivilegeText(TFBDBPrivilege p) { return PrivilegeTexts[p & 7]; }

TFBDBPrivileges::TFBDBPrivileges(std::initializer_list<TFBDBPrivilege> members) {
  for (TFBDBPrivilege p : members) Include(p);
}

String TFBDBPrivileges::ToString() const {
  String result;
  for (int bit = 0; bit < 8; ++bit) {
    if (!Contains(static_cast<TFBDBPrivilege>(bit))) continue;
    if (!result.empty()) result += u',';
    result += PrivilegeTexts[bit];
  }
  return result;
}
