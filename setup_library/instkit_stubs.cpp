// Exports whose operations this version of the library does not provide yet: each fails
// with a clear last error text.
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"

namespace {
uint32_t NotAvailable(const char16_t* exportName) {
  return ExportFrame([exportName] {
    throw Exception(u"Funkce %s není v této verzi knihovny instkit k dispozici", {exportName});
  });
}
}  // namespace

extern "C" {
uint32_t setup_fbserver_restore_database(const char16_t*, const char16_t*, const char16_t*, uint32_t, uint32_t, uint32_t) { return NotAvailable(u"setup_fbserver_restore_database"); }
}  // extern "C"
