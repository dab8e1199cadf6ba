// Portable part of system information: the last error and its text, thread ids, the
// operating-system family, the code page and start-up.
#include "platform/sysinfo.h"

#include <atomic>

#include "platform/prefix.h"
#include "platform/windows.h"
#include "rtl/system.h"

namespace {

thread_local DWORD gLastError = 0;
std::atomic<DWORD> gNextThreadId{1};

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

int Win32Platform() {
  if (SameText(Utf8ToString(SystemServices::GetEnvironment("INSTKIT_OS_FAMILY")), u"9x")) return VER_PLATFORM_WIN32_WINDOWS;
  return VER_PLATFORM_WIN32_NT;
}

bool IsNTFamily() { return Win32Platform() == VER_PLATFORM_WIN32_NT; }

UINT GetACP() {
  int32_t value = 0;
  if (TryStrToInt(Trim(Utf8ToString(SystemServices::GetEnvironment("INSTKIT_ACP"))), value) && value > 0)
    return static_cast<UINT>(value);
  return 1250;
}

DWORD GetLastError() { return gLastError; }
void SetLastError(DWORD code) { gLastError = code; }

String SystemErrorMessage(DWORD code) { return SysErrorMessage(static_cast<int>(code)); }

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD code, const String& extra) {
  if (code == 0) throw EOSError(0, u"A call to an OS function failed", extra);
  throw EOSError(static_cast<int>(code), SystemErrorMessage(code), extra);
}

DWORD GetCurrentThreadId() {
  thread_local DWORD id = gNextThreadId.fetch_add(1);
  return id;
}

String GetSystemDirectory() {
  String path = PrefixPath(u"system32");
  if (!DirectoryExists(path)) ForceDirectories(path);
  return path;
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

UINT GetSystemDirectory(char16_t* buffer, UINT size) {
  return CopyToBuffer(GetSystemDirectory(), buffer, size);
}

String GetTempPath() {
  const std::string tmp = SystemServices::GetEnvironment("TMPDIR");
  String dir = !tmp.empty() ? Utf8ToString(tmp) : String(u"/tmp");
  return IncludeTrailingPathDelimiter(dir);
}

DWORD GetTempPath(DWORD size, char16_t* buffer) { return CopyToBuffer(GetTempPath(), buffer, size); }
