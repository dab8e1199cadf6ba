// System information: directories, memory, tick count, operating-system family, code page,
// the last error code and its text, and the layer's start-up.
#pragma once

#include "platform/wintypes.h"
#include "rtl/sysutils.h"

// Installs the ANSI code-page provider into the runtime (GetACP), applies the Czech
// regional settings, and makes the calling thread the main thread unless one was set.
// Safe to call more than once; the first call decides.
void PlatformInit();

// <prefix>/system32, created when missing. The Windows shape copies into buffer (with
// NUL) and answers the length, or the needed size with NUL when the buffer is too small.
String GetSystemDirectory();
UINT GetSystemDirectory(char16_t* buffer, UINT size);
// $TMPDIR or /tmp, always with a trailing delimiter.
String GetTempPath();
DWORD GetTempPath(DWORD size, char16_t* buffer);
String GetCurrentDirectory();

// Total physical memory in bytes.
uint64_t TotalPhysicalMemory();

// Milliseconds of a monotonic clock, wrapping at 2^32 (about 49.7 days).
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// Delphi's Win32Platform: NT (2) unless INSTKIT_OS_FAMILY=9x, then 1.
constexpr int VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr int VER_PLATFORM_WIN32_NT = 2;
int Win32Platform();
bool IsNTFamily();

// ANSI code page: 1250 unless INSTKIT_ACP names another (a number).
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
// A small number per thread, unique within the process (1 = first thread that asked).
DWORD GetCurrentThreadId();
