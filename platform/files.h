// File facilities that carry Windows meaning: the read-only attribute, opening without
// sharing, copying, private folders for the database server's account.
#pragma once

#include "platform/wintypes.h"
#include "rtl/ustring.h"

namespace platform {

// Whether the file or folder may be written: false for a read-only one (also for an
// administrator) and when it does not exist.
bool IsPathWritable(StringView path);

// Opens the file for reading and writing without sharing: it fails while another process
// has the file open so. Closed by the destructor.
class TExclusiveFile {
 public:
  TExclusiveFile() = default;
  ~TExclusiveFile();
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;
  // False when it cannot be opened (ERROR_SHARING_VIOLATION when another holds it).
  bool Open(StringView path);
  void Close();
  bool IsOpen() const { return FHandle != nullptr; }

 private:
  struct THandle;
  THandle* FHandle = nullptr;  // the backend's own
};

// Windows CopyFile: failIfExists refuses an existing target (ERROR_FILE_EXISTS as last
// error). The copy keeps the source's attributes.
BOOL CopyFileW(const char16_t* existingFileName, const char16_t* newFileName, BOOL failIfExists);

// ---- Attributes, private folders, removal ----------------------------------------------

#ifndef FILE_ATTRIBUTE_READONLY
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;  // a symbolic link (not followed)
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
#endif
// The attributes of the path itself (a link is not followed); INVALID_FILE_ATTRIBUTES with
// the last error set when it does not exist.
DWORD GetFileAttributesW(const char16_t* fileName);

// A new folder of this process alone under parent, with an unguessable name that starts
// with prefix, made without races; other users (the database server's account) may pass
// through it but not list it. Raises EOSError when it cannot be made.
String CreatePrivateDirectory(StringView parent, StringView prefix);
// The same, but the server's account may also create files in it (a backup, a database it
// makes there); other users still cannot list it, and no one but its owner removes what
// another made (mode 01733). Raises EOSError when it cannot be made.
String CreateServerWorkDirectory(StringView parent, StringView prefix);
// Lets every user read the file, or pass through the folder, as the server's account must
// for the files of a restore (a folder: pass through, not list). False with the last
// error set.
bool GrantReadToEveryone(StringView path);
// Lets the database server's account read the file, or pass through the folder, and nobody
// else but our own user: the server's group with files 0640 and folders 0710. The account
// is $INSTKIT_SERVER_ACCOUNT, else "firebird" (the account Firebird's packages run the server
// as). A link is refused. False with the last error set (ENOENT: no such account).
bool GrantReadToServerAccount(StringView path);
// Removes the folder with everything below it, never following symbolic links; true when
// nothing is left (also when it did not exist).
bool RemoveDirectoryTree(StringView path);

}  // namespace platform
