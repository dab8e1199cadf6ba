// The restore export: the application database from the backup the installer ships.
#include "setup_library/UDM1.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"

using namespace platform;

extern "C" {

uint32_t INSTKIT_CALL setup_fbserver_restore_database(const char16_t* backup, const char16_t* database, const char16_t* user_name,
                                                      uint32_t replace, uint32_t log_box, uint32_t unused) {
  return ExportFrame([&] {
    const String backupFile = WidePathArg(backup);
    const String databaseName = WideArgToString(database);
    const String userName = WideArgToString(user_name);
    DataModule().RestoreDatabase(backupFile, databaseName, userName, BoolArg(replace), HwndFromExport(log_box),
                                 unused);
  });
}

}  // extern "C"
