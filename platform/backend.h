// Internal to the platform layer: the few operating-system services the portable files of
// this folder need from the backend (posix/, win32/) beyond the runtime's file-system unit,
// and the portable helpers the backends share. Not for use outside platform/.
#pragma once

#include "rtl/ustring.h"

namespace platform {

namespace backend {

bool StdinIsTerminal();

// Registry key paths: leading, trailing and doubled delimiters dropped; two parts joined
// with one delimiter (an empty part adds none).
String NormalizeKeyPath(StringView path);
String JoinKey(StringView parent, StringView child);

}  // namespace backend

}  // namespace platform
