// The prefix directory and paths below it.
#include "platform/emulation/prefix.h"

#include "rtl/filesystem.h"
#include "rtl/sysutils.h"
#include "rtl/system.h"

namespace platform {

String PrefixDir() {
  const std::string prefix = SystemServices::GetEnvironment("INSTKIT_PREFIX");
  if (!prefix.empty()) return ExcludeTrailingPathDelimiter(Utf8ToString(prefix));
  const std::string home = SystemServices::GetEnvironment("HOME");
  if (!home.empty()) return IncludeTrailingPathDelimiter(Utf8ToString(home)) + u".instkit";
  return u"/tmp/.instkit";
}

String PrefixPath(StringView relative) {
  String path = PrefixDir();
  if (!relative.empty()) {
    path += PathDelim;
    path += relative;
  }
  return path;
}

std::string PrefixPathUtf8(StringView relative) { return StringToUtf8(PrefixPath(relative)); }

String ForcePrefixDir(StringView relative) {
  String path = PrefixPath(relative);
  if (int code = FileSystem::CreateDirectories(StringToUtf8(path)))
    throw EOSError(code, SysErrorMessage(code), u"\r\n" + ShortForMessage(path, kPathQuoteLength));
  return path;
}

DWORD ReadPidFile(const std::string& file) {
  std::string text;
  if (FileSystem::ReadFile(file, text, FileSystem::kConfigFileLimit) != 0) return 0;
  int64_t pid = 0;
  if (!TryStrToInt64(Trim(Utf8ToString(text)), pid) || pid <= 0 || pid > 0x7FFFFFFF) return 0;
  return static_cast<DWORD>(pid);
}

}  // namespace platform
