// Reads the version resource's string table of one file.
#include "server_control/uFileVersion.h"

#include <cstdlib>
#include <memory>

#include "platform/version.h"

using namespace platform;

namespace {

const char16_t* const VersionKeys[10] = {
    u"CompanyName",  u"FileDescription",  u"FileVersion", u"InternalName",
    u"LegalCopyright", u"LegalTradeMarks", u"OriginalFilename", u"ProductName",
    u"ProductVersion", u"Comments"};

const char16_t* const StringBlock = u"StringFileInfo\\040904E4\\";

}  // namespace

TFileVersionData::TFileVersionData() { ReadFileVersionData(FWorkFileName); }

void TFileVersionData::SetWorkFileName(const String& value) {
  FWorkFileName = value;
  ClearValues();
  ReadFileVersionData(FWorkFileName);
}

void TFileVersionData::ClearValues() {
  for (String& v : FValues) v.clear();
}

void TFileVersionData::ReadFileVersionData(const String& aFileName) {
  if (aFileName.empty()) return;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(aFileName, &handle);
  if (size == 0) return;
  // calloc: zero-filled and aligned for the lookups
  std::unique_ptr<void, decltype(&std::free)> buffer(std::calloc(size, 1), &std::free);
  if (!buffer) return;
  iInfoSize = size;
  if (!GetFileVersionInfoW(aFileName, handle, size, buffer.get())) return;
  ClearValues();
  for (int i = 0; i < KeyCount; ++i) {
    void* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(buffer.get(), String(StringBlock) + VersionKeys[i], &value, &len) || !value)
      continue;
    // the text up to its NUL, never past the length the block gives
    String text(static_cast<const char16_t*>(value), len);
    FValues[i] = text.substr(0, text.find(u'\0'));
  }
}
