// The prefix directory and paths below it.
#include "platform/prefix.h"

#include <cerrno>
#include <cstdlib>

#include "rtl/sysutils.h"

String PrefixDir() {
  const char* prefix = std::getenv("INSTKIT_PREFIX");
  if (prefix && *prefix) return ExcludeTrailingPathDelimiter(Utf8ToString(prefix));
  const char* home = std::getenv("HOME");
  if (home && *home) return ExcludeTrailingPathDelimiter(Utf8ToString(home)) + u"/.instkit";
  return u"/tmp/.instkit";
}

String PrefixPath(StringView relative) {
  String path = PrefixDir();
  if (!relative.empty()) {
    path += u'/';
    path += relative;
  }
  return path;
}

std::string PrefixPathUtf8(StringView relative) { return StringToUtf8(PrefixPath(relative)); }

String ForcePrefixDir(StringView relative) {
  String path = PrefixPath(relative);
  if (!DirectoryExists(path) && !ForceDirectories(path)) {
    int code = errno;
    throw EOSError(code, SysErrorMessage(code), u"\r\n" + path);
  }
  return path;
}
