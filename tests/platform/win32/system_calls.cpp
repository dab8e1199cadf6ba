#include "tests/platform/win32/system_calls.h"

#include <windows.h>
#include <commctrl.h>

namespace {

const wchar_t* W(const String& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

bool KeyInRedirectedView(const String& key) {
  const String redirected = u"Software\\Wow6432Node\\" + key.substr(key.find(u'\\') + 1);
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(redirected), 0, KEY_READ | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
    return false;
  RegCloseKey(raw);
  return true;
}

bool CreateLogAndProgressControls(platform::HWND& edit, platform::HWND& progressBar) {
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  if (!InitCommonControlsEx(&classes)) return false;
  HWND e = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_MULTILINE, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  HWND p = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  edit = reinterpret_cast<platform::HWND>(e);
  progressBar = reinterpret_cast<platform::HWND>(p);
  return e && p;
}

bool MakeReadOnly(const String& path) { return SetFileAttributesW(W(path), FILE_ATTRIBUTE_READONLY); }
uint32_t SystemAnsiCodePage() { return GetACP(); }
uint32_t SystemThreadId() { return GetCurrentThreadId(); }
bool ThreadIsAFiber() { return IsThreadAFiber(); }
