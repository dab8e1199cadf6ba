// Version resources through the system's version API (version.dll).
#include <windows.h>

#include "platform/version.h"
#include "rtl/win32/win32_util.h"

namespace platform {

DWORD GetFileVersionInfoSizeW(const String& fileName, DWORD* handle) {
  ::DWORD ignored = 0;
  if (handle) *handle = 0;
  return ::GetFileVersionInfoSizeW(Win32::W(fileName), &ignored);
}

bool GetFileVersionInfoW(const String& fileName, DWORD /*handle*/, DWORD len, void* data) {
  if (!data || len < 6) return false;
  return ::GetFileVersionInfoW(Win32::W(fileName), 0, len, data) != FALSE;
}

bool VerQueryValueW(const void* block, const String& subBlock, void** value, UINT* len) {
  ::UINT length = 0;
  void* found = nullptr;
  // The system's lookup wants the leading backslash.
  const String path = subBlock.starts_with(u"\\") ? subBlock : u"\\" + subBlock;
  if (!block || !::VerQueryValueW(block, Win32::W(path), &found, &length) || !found) return false;
  if (value) *value = found;
  if (len) *len = length;
  return true;
}

}  // namespace platform
