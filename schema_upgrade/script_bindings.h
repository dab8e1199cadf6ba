// What update steps can reach beyond the language: the library modules that enter the
// engine's global library when the program loads (string functions, date functions and
// the data-access classes with the database operations).
#pragma once

#include "script_engine/fs_script.h"

// Each module registers itself into a library (at load: the global one).
void RegisterStrUtilsFunctions(TfsScript& library);
void RegisterDateFunctions(TfsScript& library);
void RegisterDataAccessClasses(TfsScript& library);

// The data-access classes in the engine's global library, for the host's global objects.
TfsClass* fsConnectionClass();   // TIBCConnection
TfsClass* fsTransactionClass();  // TIBCTransaction
TfsClass* fsQueryClass();        // TIBCQuery
