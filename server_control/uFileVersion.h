// TFileVersionData: the string values of a file's version resource (US English, code
// page 1252 block only), read when the work file name is assigned.
#pragma once

#include <cstdint>

#include "rtl/ustring.h"

class TFileVersionData {
 public:
  TFileVersionData();
  TFileVersionData(const TFileVersionData&) = delete;
  TFileVersionData& operator=(const TFileVersionData&) = delete;

  const String& CompanyName() const { return FValues[0]; }
  const String& FileDescription() const { return FValues[1]; }
  const String& FileVersion() const { return FValues[2]; }
  const String& InternalName() const { return FValues[3]; }
  const String& LegalCopyright() const { return FValues[4]; }
  const String& LegalTrademarks() const { return FValues[5]; }
  const String& OriginalFilename() const { return FValues[6]; }
  const String& ProductName() const { return FValues[7]; }
  const String& ProductVersion() const { return FValues[8]; }
  const String& Comments() const { return FValues[9]; }
  // The values are shown, not edited: every setter accepts and ignores its value.
  void SetCompanyName(const String& value) { SetDummyName(value); }
  void SetFileDescription(const String& value) { SetDummyName(value); }
  void SetFileVersion(const String& value) { SetDummyName(value); }
  void SetInternalName(const String& value) { SetDummyName(value); }
  void SetLegalCopyright(const String& value) { SetDummyName(value); }
  void SetLegalTrademarks(const String& value) { SetDummyName(value); }
  void SetOriginalFilename(const String& value) { SetDummyName(value); }
  void SetProductName(const String& value) { SetDummyName(value); }
  void SetProductVersion(const String& value) { SetDummyName(value); }
  void SetComments(const String& value) { SetDummyName(value); }

  const String& WorkFileName() const { return FWorkFileName; }
  void SetWorkFileName(const String& value);
  // Size of the version block last read (0 before any).
  uint32_t InfoSize() const { return iInfoSize; }

  void ClearValues();
  void ReadFileVersionData(const String& aFileName);

 private:
  void SetDummyName(const String&) {}

  static constexpr int KeyCount = 10;
  uint32_t iInfoSize = 0;
  String FValues[KeyCount];  // in the order of the key table
  String FWorkFileName;
};
