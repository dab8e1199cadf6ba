// The emulated registry: <prefix>/registry.reg behind TRegistry.
//
// Every call re-reads the file (so two processes see each other's writes); every change
// is written atomically (temporary file + rename) under an exclusive lock on
// <prefix>/registry.lock, re-reading the file inside the lock, so concurrent writers lose
// nothing. A missing file is an empty registry. A malformed file raises ERegistryException
// "Error in registry file \"%s\", line %d: %s" from whichever call reads it, and is never
// rewritten. The file may also hold what regedit exports: a header line, ';' comments,
// @ for the default value, hex: and hex(2): data continued over lines with '\'. The
// 32-bit and 64-bit views are one (KEY_WOW64_* is ignored). Opening a key for writing
// fails when the file exists and is read-only, also for root, as it would for a process
// without an administrator's rights.
#pragma once

#include "platform/registry.h"

namespace platform {

// The registry file path and whether the current process may write it.
String RegistryFileName();
bool RegistryWritable();

}  // namespace platform
