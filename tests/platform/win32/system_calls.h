// What the Windows tests ask of the system directly, beside the interface they test: kept
// apart because <windows.h> takes the interface's constant names as macros.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include "rtl/ustring.h"

// Whether HKEY_LOCAL_MACHINE\<key> lies in the 32-bit view as a 64-bit program sees it.
bool KeyInRedirectedView(const String& key);
// A multi-line edit control and a progress bar of this thread, hidden.
bool CreateLogAndProgressControls(platform::HWND& edit, platform::HWND& progressBar);
bool MakeReadOnly(const String& path);
uint32_t SystemAnsiCodePage();
uint32_t SystemThreadId();
bool ThreadIsAFiber();
