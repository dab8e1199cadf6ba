// Run-time libraries through LoadLibraryExW: a library's own dependencies are looked for
// beside it first.
#include <windows.h>

#include <vector>

#include "platform/module.h"
#include "rtl/sysutils.h"
#include "rtl/win32/win32_util.h"

namespace platform {

TModuleHandle LoadModule(const String& fileName, String& error) {
  // A path: its folder is searched for the dependencies, not the program's.
  const DWORD flags = fileName.find_first_of(u"\\/") != String::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  HMODULE module = ::LoadLibraryExW(Win32::W(fileName), nullptr, flags);
  if (!module) error = SysErrorMessage(Win32::LastError());
  return module;
}

void* GetModuleSymbol(TModuleHandle module, const char* name) {
  return module ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}

void UnloadModule(TModuleHandle module) noexcept {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

String OwnModuleFileName() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&platform::OwnModuleFileName), &self))
    return String();
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return String();
    if (n < buffer.size()) return Win32::S(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
