// The console's input modes: enough to read a password without showing it.
#pragma once

#include "platform/wintypes.h"

namespace platform {

#ifndef STD_INPUT_HANDLE
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
#endif

#ifndef ENABLE_LINE_INPUT
constexpr DWORD ENABLE_LINE_INPUT = 0x0002;
constexpr DWORD ENABLE_ECHO_INPUT = 0x0004;
#endif

// A handle for the standard stream (not a process handle: never close it).
HANDLE GetStdHandle(DWORD stdHandle);
// FALSE when the handle is not a console (a terminal), ERROR_INVALID_HANDLE as last error.
BOOL GetConsoleMode(HANDLE console, DWORD* mode);
BOOL SetConsoleMode(HANDLE console, DWORD mode);

}  // namespace platform
