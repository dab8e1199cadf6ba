// Database exports: connect to the application database and read its versions, disconnect
// (optionally releasing the client library), copy the closed database file, compare two
// version texts, and run an update script.
#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "setup_library/UDM1.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"

using namespace platform;

namespace {

// The names of the attachments, each followed by CR LF.
String AttachedUsersText(const std::vector<String>& users) {
  String text;
  for (const String& user : users) text += user + u"\r\n";
  return text;
}

}  // namespace

extern "C" {

uint32_t INSTKIT_CALL setup_db_connect(const char16_t* client_library, const char16_t* database, const char16_t* user_name,
                                       const char16_t* password, int32_t* server_major, int32_t* server_minor, int32_t* ods_major,
                                       int32_t* ods_minor, int32_t* db_major, int32_t* db_minor, int32_t* db_release,
                                       int32_t* db_build, uint32_t refuse_other_users) {
  return ExportFrame([&] {
    TDM1& dm = DataModule();
    const String libraryName = Trim(WidePathArg(client_library));
    const String databaseName = WideArgToString(database);
    const String userName = Trim(WideArgToString(user_name));
    String pass = WideArgToString(password);
    const bool refuseOthers = BoolArg(refuse_other_users);

    SetIntOut(server_major, 0);
    SetIntOut(server_minor, 0);
    // A new path applies from the next opening; an open connection keeps its library.
    dm.SetClientLibraryName(libraryName);
    TIBCConnection& connection = *dm.IBCConZARN;
    if (connection.Connected()) return;

    if (pass.empty()) pass = dm.GetUserPassword(userName);
    connection.Database = databaseName;
    connection.Username = userName;
    connection.Password = pass;
    connection.CharSet = u"UTF8";
    dm.OpenMainConnection();

    if (refuseOthers) {
      const std::vector<String> users = connection.AttachedUsers();
      if (users.size() > 1) {
        const String message = Format(u"Nelze pokračovat, k databázi jsou připojeni jiní uživatelé:%s%s",
                                      {String(u"\r\n"), AttachedUsersText(users)});
        connection.Disconnect();
        throw Exception(message);
      }
    }

    const TFBDBVersion server = GetServerVersion(connection);
    SetIntOut(server_major, server.Major());
    SetIntOut(server_minor, server.Minor());
    SetIntOut(ods_major, connection.ODSMajorVersion());
    SetIntOut(ods_minor, connection.ODSMinorVersion());
    const TFBDBVersion schema = dm.ReadDatabaseVersion();
    SetIntOut(db_major, schema.Major());
    SetIntOut(db_minor, schema.Minor());
    SetIntOut(db_release, schema.Release());
    SetIntOut(db_build, schema.Build());
  });
}

uint32_t INSTKIT_CALL setup_db_disconnect(uint32_t unload_client) {
  return ExportFrame([&] {
    if (!DM1) return;
    TIBCConnection& connection = *DM1->IBCConZARN;
    if (connection.Connected()) connection.Disconnect();
    if (BoolArg(unload_client)) {
      // Unloading detaches whatever else still uses the library, so its file is free.
      if (TIBCClientLibrary* library = TIBCClientLibrary::Find(connection.ClientLibrary))
        if (library->Loaded()) {
          library->Unload();
          DM1->ClientLibraryUnloaded();
        }
    }
  });
}

uint32_t INSTKIT_CALL setup_create_db_copy(const char16_t* existing_file, const char16_t* new_file) {
  return ExportFrame([&] {
    const String existing = WidePathArg(existing_file);
    const String target = WidePathArg(new_file);
    CheckDisconnected(*DataModule().IBCConZARN);
    if (!CopyFileW(existing.c_str(), target.c_str(), FALSE)) RaiseLastOSError();
  });
}

uint32_t INSTKIT_CALL setup_compare_versions(const char16_t* version_a, const char16_t* version_b, int64_t* difference) {
  return ExportFrame([&] {
    // A text that is not a version ends with the parser's own message, which installers
    // may compare; the parser quotes the offending part short.
    const TFBDBVersion a = TFBDBVersion::FromString(WideArgToString(version_a));
    const TFBDBVersion b = TFBDBVersion::FromString(WideArgToString(version_b));
    // Two's complement, wrapping on overflow.
    SetInt64Out(difference, static_cast<int64_t>(static_cast<uint64_t>(a.Value()) - static_cast<uint64_t>(b.Value())));
  });
}

uint32_t INSTKIT_CALL setup_db_xml_script(const char16_t* database, const char16_t* user_name, const char16_t* password,
                                          const char16_t* script_file, uint32_t log_box, uint32_t /*unused1*/,
                                          uint32_t /*unused2*/) {
  return ExportFrame([&] {
    const String databaseName = WideArgToString(database);
    const String userName = WideArgToString(user_name);
    const String pass = WideArgToString(password);
    const String scriptFile = WidePathArg(script_file);
    DataModule().UpdateDatabase(databaseName, userName, pass, scriptFile, HwndFromExport(log_box));
  });
}

}  // extern "C"
