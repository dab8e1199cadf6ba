// Libraries loaded at run time (plug-ins), as LoadLibrary, GetProcAddress and FreeLibrary
// offer them, and the file this code itself was loaded from, so that a plug-in is found
// beside it.
#pragma once

#include "rtl/ustring.h"

namespace platform {

// A loaded library; null when none is.
using TModuleHandle = void*;

// Loads the library file (its own dependencies with it); null when it cannot, with the
// system's reason in error.
TModuleHandle LoadModule(const String& fileName, String& error);
// The address of a symbol the library exports, or null.
void* GetModuleSymbol(TModuleHandle module, const char* name);
// Gives back one load of the library; never throws.
void UnloadModule(TModuleHandle module) noexcept;

// The file of the library (or the program) this code is linked into.
String OwnModuleFileName();

}  // namespace platform
