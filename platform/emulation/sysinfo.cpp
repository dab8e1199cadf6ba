// What the emulation decides about the machine: its system directory in the prefix, the
// operating-system family and the ANSI code page (both from the environment, so tests can
// exercise every branch).
#include "platform/emulation/prefix.h"
#include "platform/sysinfo.h"
#include "rtl/system.h"

namespace platform {

int Win32Platform() {
  if (SameText(Utf8ToString(SystemServices::GetEnvironment("INSTKIT_OS_FAMILY")), u"9x")) return VER_PLATFORM_WIN32_WINDOWS;
  return VER_PLATFORM_WIN32_NT;
}

UINT GetACP() {
  int32_t value = 0;
  if (TryStrToInt(Trim(Utf8ToString(SystemServices::GetEnvironment("INSTKIT_ACP"))), value) && value > 0)
    return static_cast<UINT>(value);
  return 1250;
}

String GetSystemDirectoryW() {
  String path = PrefixPath(u"system32");
  if (!DirectoryExists(path)) ForceDirectories(path);
  return path;
}

}  // namespace platform
