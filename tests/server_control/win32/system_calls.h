// What the Windows tests of the server control ask of the system directly: processes by the
// folder their program lies in (what a simulated installation started and must end before
// its folder can go) and the read-only attribute. Kept apart from the code that uses the
// platform interface, because <windows.h> takes its constant names as macros.
#pragma once

#include "rtl/ustring.h"

// How many running processes have their program below the folder.
int CountProcessesBelow(const String& dir);
// Ends every process whose program lies below the folder, and waits until they are gone.
void EndProcessesBelow(const String& dir);
// Sets or clears the read-only attribute; false when the file cannot be changed.
bool SetReadOnlyAttribute(const String& path, bool readOnly);
