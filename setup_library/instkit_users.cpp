// Server user export: creates or updates the application's user on the server.
#include "setup_library/UDM1.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"

extern "C" {

uint32_t INSTKIT_CALL setup_fbserver_adduser(const char16_t* sysdba_password, const char16_t* user_name,
                                             const char16_t* first_name, const char16_t* middle_name,
                                             const char16_t* last_name, const char16_t* password) {
  return ExportFrame([&] {
    TDM1& dm = DataModule();
    // Remembered before anything else, also when the rest fails; empty forgets it.
    dm.StoreUserPassword(u"SYSDBA", WideArgToString(sysdba_password));
    dm.AddOrUpdateServerUser(WideArgToString(user_name), WideArgToString(first_name), WideArgToString(middle_name),
                             WideArgToString(last_name), WideArgToString(password));
  });
}

}  // extern "C"
