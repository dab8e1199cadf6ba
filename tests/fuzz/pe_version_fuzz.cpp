// The PE version resource: any file either has a version block or none; every value the
// lookups hand out lies inside the block, also in a copy cut short.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/version.h"
#include "rtl/sysutils.h"
#include "server_control/uFileVersion.h"
#include "tests/fuzz/fuzz_support.h"

using namespace platform;

namespace {

const char16_t* const kStringKeys[] = {u"CompanyName", u"FileDescription", u"FileVersion", u"ProductVersion",
                                       u"Comments"};

// Looks up subBlock and reads what it points at, which must lie inside the size bytes.
void Query(const uint8_t* block, size_t size, const String& subBlock, bool text) {
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block, subBlock, &value, &len)) return;
  fuzz::Check(value != nullptr, "a lookup answered true without a value", subBlock);
  if (len == 0) return;  // an empty value may point at a shared empty text
  const auto* p = static_cast<const uint8_t*>(value);
  const size_t bytes = text ? size_t{len} * 2 : len;
  const bool inside = p >= block && p <= block + size && bytes <= static_cast<size_t>(block + size - p);
  fuzz::Check(inside, "a looked-up value lies outside the block", subBlock);
  if (text) fuzz::Check(static_cast<const char16_t*>(value)[len - 1] == 0, "a text value without its NUL", subBlock);
}

void QueryAll(const uint8_t* block, size_t size) {
  Query(block, size, u"\\", false);
  void* value = nullptr;
  UINT len = 0;
  std::vector<String> tables = {u"040904E4"};
  if (VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &len) && value) {
    Query(block, size, u"\\VarFileInfo\\Translation", false);
    for (UINT i = 0; i + 4 <= len && i < 16; i += 4) {
      uint16_t language, codePage;
      std::memcpy(&language, static_cast<const uint8_t*>(value) + i, 2);
      std::memcpy(&codePage, static_cast<const uint8_t*>(value) + i + 2, 2);
      tables.push_back(IntToHex(language, 4) + IntToHex(codePage, 4));
    }
  }
  for (const String& table : tables)
    for (const char16_t* key : kStringKeys) Query(block, size, u"\\StringFileInfo\\" + table + u"\\" + key, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("image.exe");
  fuzz::WriteBytes(path, fuzz::Bytes(data, size));
  const String fileName = Utf8ToString(path);

  DWORD handle = 1;
  DWORD infoSize = GetFileVersionInfoSizeW(fileName, &handle);
  fuzz::Check(handle == 0, "the handle was not cleared");
  if (infoSize > 0) {
    // Exactly as large as promised, so that a read past it is caught.
    for (DWORD len : {infoSize, std::max<DWORD>(infoSize / 2, 6), DWORD{6}}) {
      std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::malloc(len)), &std::free);
      fuzz::Check(GetFileVersionInfoW(fileName, handle, len, block.get()), "the block vanished between calls");
      QueryAll(block.get(), len);
    }
  }
  TFileVersionData versionData;
  versionData.SetWorkFileName(fileName);
  return 0;
}
