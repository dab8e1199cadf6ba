// File facilities that carry Windows meaning: the read-only attribute, opening without
// sharing, copying.
#pragma once

#include "platform/wintypes.h"
#include "rtl/ustring.h"

// A file or folder whose owner-write bit is clear counts as not writable, also for root
// (as a read-only attribute would on Windows). False when it does not exist.
bool IsPathWritable(StringView path);

// Opens the file for reading and writing "without sharing": an exclusive flock that fails
// when another process holds one. Closed by the destructor.
class TExclusiveFile {
 public:
  TExclusiveFile() = default;
  ~TExclusiveFile();
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;
  // False (errno as last error; EWOULDBLOCK when locked) when it cannot be opened.
  bool Open(StringView path);
  void Close();
  bool IsOpen() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

// Windows CopyFile: failIfExists refuses an existing target (errno EEXIST as last
// error). The copy keeps the source's permission bits.
BOOL CopyFile(const char16_t* existingFileName, const char16_t* newFileName, BOOL failIfExists);

// ---- Attributes, private folders, removal ----------------------------------------------

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;  // a symbolic link (not followed)
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// The attributes of the path itself (a link is not followed); INVALID_FILE_ATTRIBUTES with
// the errno as last error when it does not exist. READONLY: the owner-write bit is clear.
DWORD GetFileAttributes(const char16_t* fileName);

// A new folder of this process alone under parent, with an unguessable name that starts
// with prefix, made without races; other users (the database server's account) may pass
// through it but not list it (mode 0711). Raises EOSError when it cannot be made.
String CreatePrivateDirectory(StringView parent, StringView prefix);
// Lets every user read the file, or pass through the folder, as the server's account must
// for the files of a restore: files 0644, folders 0711. False with the errno as last error.
bool GrantReadToEveryone(StringView path);
// Lets the database server's account read the file, or pass through the folder, and nobody
// else but our own user: the server's group with files 0640 and folders 0710. The account
// is $INSTKIT_SERVER_ACCOUNT, else "firebird" (the account Firebird's packages run the server
// as). A link is refused. False with the errno as last error (ENOENT: no such account).
bool GrantReadToServerAccount(StringView path);
// Removes the folder with everything below it, never following symbolic links; true when
// nothing is left (also when it did not exist).
bool RemoveDirectoryTree(StringView path);
