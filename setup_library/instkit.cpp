// The library's life cycle and the exports every installer calls first: setup_init and
// setup_get_last_err_string.
#include <cstdlib>

#include "platform/library_hooks.h"
#include "platform/sysinfo.h"
#include "setup_library/UDM1.h"
#include "setup_library/UErrors.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"
#include "setup_library/variant_out.h"

using namespace platform;

namespace {

void UnloadLibrary() noexcept {
  FreeDataModule();
  ClearLastError();
}

// The thread that loads the library becomes its main thread; nothing else is created.
void LibraryLoaded() noexcept { PlatformInit(); }

}  // namespace

INSTKIT_LIBRARY_HOOKS(LibraryLoaded, UnloadLibrary)

extern "C" {

uint32_t INSTKIT_CALL setup_init(uint32_t /*unused*/) {
  return ExportFrame([] {
    if (DM1) return;
    CreateDataModule();
    // At process exit without an unload the unload hook above would run after the static
    // objects the module relies on; a handler registered now runs before them.
    static bool exitHandlerSet = false;
    if (!exitHandlerSet) exitHandlerSet = std::atexit(UnloadLibrary) == 0;
  });
}

void INSTKIT_CALL setup_get_last_err_string(InstkitVariant* err) {
  try {
    SetVariantString(err, GetLastErrorText());
  } catch (...) {
    // Out of memory: the variant keeps what it had.
  }
}

}  // extern "C"
