// What the Win32 backends of rtl/ and platform/ share: UTF-16 strings as the wide calls take
// them, paths from the file-system unit's UTF-8, and owned handles. For those backends only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "rtl/ustring.h"

namespace Win32 {

// wchar_t is 16 bits on Windows: a String is already what the wide calls read.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const wchar_t* W(const String& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
inline String S(const wchar_t* s) { return s ? String(reinterpret_cast<const char16_t*>(s)) : String(); }
inline String S(const wchar_t* s, size_t length) { return String(reinterpret_cast<const char16_t*>(s), length); }

// A UTF-8 path of the file-system unit as the wide calls take it.
inline String WidePath(std::string_view utf8) { return Utf8ToString(utf8); }

// The last error as the interfaces report it: Windows codes already, kept as they are.
inline int LastError() {
  const DWORD code = ::GetLastError();
  return code ? static_cast<int>(code) : ERROR_GEN_FAILURE;
}

// A kernel handle closed on every path out.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE handle) : FHandle(handle) {}
  ~THandle() { Reset(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) CloseHandle(FHandle);
    FHandle = handle;
  }
  HANDLE Release() {
    HANDLE handle = FHandle;
    FHandle = nullptr;
    return handle;
  }

 private:
  HANDLE FHandle = nullptr;
};

// Characters of a name no one can guess: letters and digits from the system's generator.
std::wstring RandomNameCharacters(size_t count);

}  // namespace Win32
