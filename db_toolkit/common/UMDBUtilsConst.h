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
extern const char16_t* const SMDBPathIsFolder;               // a folder where a file is expected
extern const char16_t* const SMDBPathNotRegularFile;         // a FIFO, device or socket there
extern const char16_t* const SMDBPackInputIsArchive;         // a file to pack is the archive itself
extern const char16_t* const SMDBPackSameEntryName;          // two files to pack with one entry name
extern const char16_t* const SMDBArchiveNotWritable;         // the new archive cannot be made or put in place

// Restore.
extern const char16_t* const SMDBRestoreExtracting;          // "Obnovuji databázi ze zálohy, extrakce souborů"
extern const char16_t* const SMDBRestoreDatabase;            // "Obnovuji databázi \"%s\" ze zálohy"
extern const char16_t* const SMDBRestoreSucceeded;           // "Obnovení databáze bylo úspěšné"
extern const char16_t* const SMDBRestoreUnsafeFile;          // an extracted file the server must not read
extern const char16_t* const SMDBRestoreReplaceFailed;       // what a failed restore with replace did
extern const char16_t* const SMDBRestoreIncomplete;          // the server stopped without an error
extern const char16_t* const SMDBRestoreNoBackupFile;        // the backup argument is empty
extern const char16_t* const SMDBRestoreNoDatabase;          // the database argument is empty
extern const char16_t* const SMDBRestoreArchiveEmpty;        // an archive without entries
extern const char16_t* const SMDBRestoreDuplicateEntry;      // an archive with one name twice
extern const char16_t* const SMDBRestoreNotAVolume;          // several entries that are not one backup's volumes
extern const char16_t* const SMDBRestoreNotABackup;          // an entry that is no Firebird backup
extern const char16_t* const SMDBRestoreTargetNotDatabase;   // a replace over a file that is no database
extern const char16_t* const SMDBNoDatabaseHeader;           // why: the file has no database header
extern const char16_t* const SMDBRestoreTempDirUnusable;     // the temporary folder cannot take the work folder
extern const char16_t* const SMDBRestoreServerAccess;        // the server's account cannot be given the files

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

// A setting the installer passes in the environment; false when the variable is not set.
// On Windows the process's own environment is read, in UTF-16, and an empty value counts
// as not set: the command line cannot set one either ("set NAME=" removes the variable).
bool SettingFromEnvironment(const char* name, String& value);

// The password of the backup archives the installer ships: $INSTKIT_ARCHIVE_PASSWORD when
// it is set (on Linux also when empty), else the value built in. Never log, show or return it.
String ArchivePassword();
