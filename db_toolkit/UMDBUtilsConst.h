// The toolkit's message texts (its resource strings) and the small records its dialogs and
// user operations share.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/ustring.h"

// The one cancel message of every cancellable operation.
extern const char16_t* const SMDBCanceledByUser;             // "Stornováno uživatelem"
extern const char16_t* const SMIBDACThreadAlreadyRunning;    // "Thread je již spuštěn"

// Compressors.
extern const char16_t* const SMDBNoCompressorForArchive;     // "Pro archiv \"%s\" není registrován žádný kompresor"
extern const char16_t* const SMDBFileNotExists;              // "Soubor \"%s\" neexistuje"
extern const char16_t* const SMDBCompressProgress;           // "Komprimuji soubor \"%s\", hotovo %d%%"
extern const char16_t* const SMDBDecompressProgress;         // "Dekomprimuji soubor \"%s\", hotovo %d%%"
extern const char16_t* const SMDBInvalidArchivePassword;     // "Neplatné heslo archivu"
extern const char16_t* const SMDBNoFilesToExtract;           // "Žádné soubory k extrakci"
extern const char16_t* const SMDBUnsafeArchiveEntry;         // an entry that would land outside the folder
extern const char16_t* const SMDBCannot7zStart;              // the 7-Zip program cannot be started
extern const char16_t* const SMDBArchivePasswordLineBreak;   // a password 7-Zip cannot be given

// Restore.
extern const char16_t* const SMDBRestoreExtracting;          // "Obnovuji databázi ze zálohy, extrakce souborů"
extern const char16_t* const SMDBRestoreDatabase;            // "Obnovuji databázi \"%s\" ze zálohy"
extern const char16_t* const SMDBRestoreSucceeded;           // "Obnovení databáze bylo úspěšné"
extern const char16_t* const SMDBRestoreUnsafeFile;          // an extracted file the server must not read
extern const char16_t* const SMDBRestoreReplaceFailed;       // what a failed restore with replace did
extern const char16_t* const SMDBRestoreIncomplete;          // the server stopped without an error

// Login.
extern const char16_t* const SMDBNoUserInfo;                 // "Žádné informace o uživateli \"%s\""
extern const char16_t* const SMDBNoDisplayForLogin;          // no display to show the login dialog on
extern const char16_t* const SMDBNoLoginView;                // the dialog's plug-in cannot be loaded

// A role offered by the login dialog; the dialog uses the name and the description.
struct TMDBUserSecuritySQLRole {
  String RoleName;
  String RoleDescription;
  std::vector<String> IncludedUsers;
  std::vector<String> ExcludedUsers;
  void* IconHandle = nullptr;
};
using TMDBUserSecuritySQLRoleArray = std::vector<TMDBUserSecuritySQLRole>;

// A user of the server's security database. SystemAdmin is not read by the connection
// operations.
struct TMDBServerUser {
  String UserName;
  String FirstName;
  String MiddleName;
  String LastName;
  bool DBAdmin = false;  // gets the role RDB$ADMIN in the connected database
  bool SystemAdmin = false;
  void Clear() { *this = TMDBServerUser(); }
};

// The password of the backup archives the installer ships: $INSTKIT_ARCHIVE_PASSWORD when
// it is set (also when empty), else the value built in. Never log, show or return it.
String ArchivePassword();
