// Portable part of system information: the last error and its text, the
// Windows-shaped buffers and start-up.
#include "platform/sysinfo.h"

#include "platform/windows.h"

namespace platform {

namespace {

thread_local DWORD gLastError = 0;

int CodePageProvider() { return static_cast<int>(GetACP()); }

// Installed while the library loads, so conversions use our code page from the start.
const bool gProviderInstalled = (SetAnsiCodePageProvider(&CodePageProvider), true);

}  // namespace

void PlatformInit() {
  (void)gProviderInstalled;
  SetAnsiCodePageProvider(&CodePageProvider);
  FormatSettings() = TFormatSettings();  // Czech regional settings
  if (MainThreadId() == 0) SetMainThread();
}

bool IsNTFamily() { return Win32Platform() == VER_PLATFORM_WIN32_NT; }

DWORD GetLastError() { return gLastError; }
void SetLastError(DWORD code) { gLastError = code; }

String SystemErrorMessage(DWORD code) { return SysErrorMessage(static_cast<int>(code)); }

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD code, const String& extra) {
  if (code == 0) throw EOSError(0, u"A call to an OS function failed", extra);
  throw EOSError(static_cast<int>(code), SystemErrorMessage(code), extra);
}

namespace {

// Copies text into a Windows-style buffer: the length on success, the needed size (with
// the NUL) when the buffer is too small.
UINT CopyToBuffer(const String& text, char16_t* buffer, UINT size) {
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return static_cast<UINT>(text.size());
}

}  // namespace

UINT GetSystemDirectoryW(char16_t* buffer, UINT size) {
  return CopyToBuffer(GetSystemDirectoryW(), buffer, size);
}

DWORD GetTempPathW(DWORD size, char16_t* buffer) { return CopyToBuffer(GetTempPathW(), buffer, size); }

}  // namespace platform
