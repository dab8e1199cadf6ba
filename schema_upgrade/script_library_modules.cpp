// The library modules enter the engine's global library when the program loads; they
// leave it with the global library at unload.
#include "schema_upgrade/script_bindings.h"

namespace {

struct TLibraryModules {
  TLibraryModules() {
    TfsScript& library = fsGlobalUnit();
    RegisterStrUtilsFunctions(library);
    RegisterDateFunctions(library);
    RegisterDataAccessClasses(library);
  }
} LibraryModules;

}  // namespace

// Referring to these keeps this unit, and with it the registration at load, in programs
// that link the folder's static library.
TfsClass* fsConnectionClass() { return fsGlobalUnit().FindClass(u"TIBCConnection"); }
TfsClass* fsTransactionClass() { return fsGlobalUnit().FindClass(u"TIBCTransaction"); }
TfsClass* fsQueryClass() { return fsGlobalUnit().FindClass(u"TIBCQuery"); }
