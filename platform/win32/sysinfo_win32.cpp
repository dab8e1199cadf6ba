// Win32 system information: the system's own directories, memory, clocks, code page and
// thread ids (the message calls take them).
#include <windows.h>

#include <vector>

#include "platform/sysinfo.h"
#include "rtl/win32/win32_util.h"

namespace platform {

namespace {

// A string the system fills in a buffer it sizes: grows it until the text fits.
template <typename F>
String SystemString(F fill) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return String();
    if (n < buffer.size()) return Win32::S(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

}  // namespace

uint64_t TotalPhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

DWORD GetTickCount() { return static_cast<DWORD>(::GetTickCount64()); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }
DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }

String GetCurrentDirectoryW() {
  return SystemString([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

String GetTempPathW() {
  return IncludeTrailingPathDelimiter(
      SystemString([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); }));
}

String GetSystemDirectoryW() {
  return SystemString([](wchar_t* buffer, DWORD size) { return ::GetSystemDirectoryW(buffer, size); });
}

// Only the NT family runs this build.
int Win32Platform() { return VER_PLATFORM_WIN32_NT; }

UINT GetACP() { return ::GetACP(); }

}  // namespace platform
