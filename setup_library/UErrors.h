// The last error text: the message of the latest failed export, kept until the next
// failure overwrites it or the library is unloaded.
#pragma once

#include "rtl/sysutils.h"

String GetLastErrorText();
void StoreLastError(const Exception& e);
void StoreLastError(const String& message);
// Releases the text (library unload).
void ClearLastError();
