// System information: directories, memory, tick count, operating-system family, code page,
// the last error code and its text, and the layer's start-up.
#pragma once

#include "platform/wintypes.h"
#include "rtl/sysutils.h"

namespace platform {

// Installs the ANSI code-page provider into the runtime (GetACP), applies the Czech
// regional settings, and makes the calling thread the main thread unless one was set.
// Safe to call more than once; the first call decides.
void PlatformInit();

// The system directory (the emulation's: <prefix>/system32, created when missing). The
// Windows shape copies into buffer (with NUL) and answers the length, or the needed size
// with NUL when the buffer is too small.
String GetSystemDirectoryW();
UINT GetSystemDirectoryW(char16_t* buffer, UINT size);
// The temporary directory, always with a trailing delimiter.
String GetTempPathW();
DWORD GetTempPathW(DWORD size, char16_t* buffer);
String GetCurrentDirectoryW();

// Total physical memory in bytes.
uint64_t TotalPhysicalMemory();

// Milliseconds of a monotonic clock, wrapping at 2^32 (about 49.7 days).
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// Delphi's Win32Platform: NT (2), or the older family (1). The emulation answers 1 when
// INSTKIT_OS_FAMILY=9x.
#ifndef VER_PLATFORM_WIN32_NT
constexpr int VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr int VER_PLATFORM_WIN32_NT = 2;
#endif
int Win32Platform();
bool IsNTFamily();

// ANSI code page. The emulation's: 1250 unless INSTKIT_ACP names another (a number).
UINT GetACP();

// Per-thread last error code.
DWORD GetLastError();
void SetLastError(DWORD code);
// Windows' own text for an error code (the runtime's SysErrorMessage).
String SystemErrorMessage(DWORD code);
// EOSError "System Error.  Code: %d.\r\n%s%s" for GetLastError (as SysUtils does).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD code, const String& extra = String());

DWORD GetCurrentProcessId();
// A number per thread, unique within the process: the system's thread id on Windows (the
// message calls take it), elsewhere a small number (1 = first thread that asked).
DWORD GetCurrentThreadId();

}  // namespace platform
