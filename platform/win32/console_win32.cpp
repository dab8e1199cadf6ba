// Win32 console modes: the system's own handles and calls.
#include <windows.h>

#include "platform/console.h"
#include "platform/sysinfo.h"
#include "rtl/win32/win32_util.h"

namespace platform {

HANDLE GetStdHandle(DWORD stdHandle) {
  ::HANDLE handle = ::GetStdHandle(stdHandle);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(static_cast<DWORD>(Win32::LastError()));
    return nullptr;
  }
  return handle;
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  ::DWORD m = 0;
  if (!console || !::GetConsoleMode(console, &m)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (mode) *mode = m;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  if (!console || !::SetConsoleMode(console, mode)) {
    SetLastError(console ? static_cast<DWORD>(Win32::LastError()) : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
