// The prefix: the one directory that holds all emulated machine state (registry, service
// and window pid files, system directory).
#pragma once

#include <string>

#include "platform/wintypes.h"
#include "rtl/ustring.h"

namespace platform {

// $INSTKIT_PREFIX, else $HOME/.instkit (else /tmp/.instkit without a home). No trailing
// delimiter. Read from the environment on every call, so tests may switch prefixes.
String PrefixDir();

// <prefix>/<relative>; relative uses '/' and has no leading delimiter.
String PrefixPath(StringView relative);

// Same as PrefixPath, and creates that directory with its parents. Raises EOSError when
// the directory cannot be created.
String ForcePrefixDir(StringView relative);

// The same paths as UTF-8, for code inside the platform layer.
std::string PrefixPathUtf8(StringView relative);

// The process id a pid file (of a service or a window) names; 0 when the file is missing,
// not a regular file, or holds no valid id.
DWORD ReadPidFile(const std::string& file);

}  // namespace platform
