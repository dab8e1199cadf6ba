// The data transfer export: moves the user data of an old database into a freshly
// restored one of the new release.
#include "setup_library/UDM1.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"

using namespace platform;

extern "C" {

uint32_t INSTKIT_CALL setup_db_copy_data(const char16_t* old_database, const char16_t* new_database, uint32_t log_box,
                                         uint32_t /*unused*/) {
  return ExportFrame([&] {
    const String oldDatabase = WideArgToString(old_database);
    const String newDatabase = WideArgToString(new_database);
    DataModule().CopyDatabaseData(oldDatabase, newDatabase, HwndFromExport(log_box));
  });
}

}  // extern "C"
