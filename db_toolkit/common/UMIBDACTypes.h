// Value types the database toolkit shares: four-part version numbers, privilege sets,
// and the toolkit's exception.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "rtl/sysutils.h"
#include "rtl/ustring.h"

RTL_DECLARE_EXCEPTION(EMIBDACError, Exception);

// Version Major.Minor.Release.Build packed into 64 bits, 16 bits a part, Major on top.
// Ordering is on the packed value read as a signed 64-bit number, so a Major of 32768 or
// more sorts below 0.0.0.0.
struct TFBDBVersion {
  uint64_t FValue = 0;

  TFBDBVersion() = default;
  TFBDBVersion(uint16_t major, uint16_t minor, uint16_t release = 0, uint16_t build = 0);
  // Implicit on purpose: callers pass version texts where a version is expected.
  TFBDBVersion(StringView text) : TFBDBVersion(FromString(text)) {}
  TFBDBVersion(const String& text) : TFBDBVersion(FromString(text)) {}
  TFBDBVersion(const char16_t* text) : TFBDBVersion(FromString(text ? StringView(text) : StringView())) {}

  // Dotted text, up to four parts; missing parts are 0, text after the fourth is ignored.
  // A part that is not an integer raises EConvertError "'%s' is not a valid integer value".
  static TFBDBVersion FromString(StringView text);
  static TFBDBVersion FromValue(int64_t value);
  // The first `count` parts (1 to 4); other counts raise
  // "Neplatný počet číslic \"%d\" pro řetězec verze".
  String ToString(int count = 4) const;
  // The first count parts (1 to 4) as ASCII text in buffer, without ToString's allocation.
  static constexpr size_t kTextSize = 24;
  std::string_view ToText(char (&buffer)[kTextSize], int count = 4) const;
  void Clear() { FValue = 0; }

  uint16_t Major() const { return Part(48); }
  uint16_t Minor() const { return Part(32); }
  uint16_t Release() const { return Part(16); }
  uint16_t Build() const { return Part(0); }
  void SetMajor(uint16_t v) { SetPart(48, v); }
  void SetMinor(uint16_t v) { SetPart(32, v); }
  void SetRelease(uint16_t v) { SetPart(16, v); }
  void SetBuild(uint16_t v) { SetPart(0, v); }

  int64_t Value() const { return static_cast<int64_t>(FValue); }
  void SetValue(int64_t v) { FValue = static_cast<uint64_t>(v); }

  friend bool operator==(const TFBDBVersion& a, const TFBDBVersion& b) { return a.FValue == b.FValue; }
  friend bool operator!=(const TFBDBVersion& a, const TFBDBVersion& b) { return a.FValue != b.FValue; }
  friend bool operator<(const TFBDBVersion& a, const TFBDBVersion& b) { return a.Value() < b.Value(); }
  friend bool operator>(const TFBDBVersion& a, const TFBDBVersion& b) { return a.Value() > b.Value(); }
  friend bool operator<=(const TFBDBVersion& a, const TFBDBVersion& b) { return a.Value() <= b.Value(); }
  friend bool operator>=(const TFBDBVersion& a, const TFBDBVersion& b) { return a.Value() >= b.Value(); }

 private:
  uint16_t Part(int shift) const { return static_cast<uint16_t>(FValue >> shift); }
  void SetPart(int shift, uint16_t v) {
    FValue = (FValue & ~(uint64_t{0xFFFF} << shift)) | (uint64_t{v} << shift);
  }
};

enum TFBDBPrivilege : uint8_t {
  fbpUnknown = 0,
  fbpSelect,
  fbpInsert,
  fbpUpdate,
  fbpDelete,
  fbpExecute,
  fbpReferences,
  fbpGrant
};

// Set of TFBDBPrivilege as an 8-bit mask, bit n for member n.
struct TFBDBPrivileges {
  uint8_t Mask = 0;

  TFBDBPrivileges() = default;
  TFBDBPrivileges(std::initializer_list<TFBDBPrivilege> members);

  static TFBDBPrivileges FromInteger(int mask) {
    TFBDBPrivileges p;
    p.Mask = static_cast<uint8_t>(mask);
    return p;
  }
  int ToInteger() const { return Mask; }

  bool Contains(TFBDBPrivilege p) const { return (Mask >> p) & 1u; }
  void Include(TFBDBPrivilege p) { Mask = static_cast<uint8_t>(Mask | (1u << p)); }
  void Exclude(TFBDBPrivilege p) { Mask = static_cast<uint8_t>(Mask & ~(1u << p)); }
  void SetMember(TFBDBPrivilege p, bool on) { on ? Include(p) : Exclude(p); }
  bool IsEmpty() const { return Mask == 0; }

  // One switch per real privilege (there is none for fbpUnknown).
  bool Select() const { return Contains(fbpSelect); }
  bool Insert() const { return Contains(fbpInsert); }
  bool Update() const { return Contains(fbpUpdate); }
  bool Delete() const { return Contains(fbpDelete); }
  bool Execute() const { return Contains(fbpExecute); }
  bool References() const { return Contains(fbpReferences); }
  bool Grant() const { return Contains(fbpGrant); }
  void SetSelect(bool on) { SetMember(fbpSelect, on); }
  void SetInsert(bool on) { SetMember(fbpInsert, on); }
  void SetUpdate(bool on) { SetMember(fbpUpdate, on); }
  void SetDelete(bool on) { SetMember(fbpDelete, on); }
  void SetExecute(bool on) { SetMember(fbpExecute, on); }
  void SetReferences(bool on) { SetMember(fbpReferences, on); }
  void SetGrant(bool on) { SetMember(fbpGrant, on); }

  // Texts of the members present in bit order, joined by "," ("SELECT,UPDATE").
  String ToString() const;

  friend bool operator==(const TFBDBPrivileges& a, const TFBDBPrivileges& b) { return a.Mask == b.Mask; }
  friend bool operator!=(const TFBDBPrivileges& a, const TFBDBPrivileges& b) { return a.Mask != b.Mask; }
};

// "SELECT", "INSERT", ... ("UNKNOWN" for fbpUnknown).
const char16_t* FBDBPrivilegeText(TFBDBPrivilege p);
