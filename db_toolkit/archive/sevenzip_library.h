// Finding 7-Zip's library 7z.dll on Windows: beside our own module first, then in the 7-Zip
// installations the registry names. Only a library of this program's architecture loads.
#pragma once

#include <cstdint>

#include "rtl/ustring.h"

namespace sevenzip {

// The machine a PE file is built for (0x14C x86, 0x8664 x64); 0 when it is no PE file.
uint16_t PeMachine(const String& AFileName);
// The machine this program is built for.
uint16_t OwnMachine();
// The 7z.dll to load: in AModuleDir, else in the folder a 7-Zip installation names in the
// registry (HKLM, then HKCU, "Software\7-Zip", values Path32 or Path64 for this
// architecture, then Path). Raises EMFBDBCompressError naming what was found and why it
// does not fit when no candidate does.
String FindLibrary(const String& AModuleDir);

}  // namespace sevenzip
