// The one file-system unit: whole-file reads, atomic replacement, folders, locks and
// listings, with one set of rules for every caller. This header is the portable contract;
// rtl/posix/ and rtl/win32/ hold the backends. Paths are native: UTF-8 (PathToNative
// converts), with '/' on Linux and '\' or '/' on Windows.
//
// The rules:
// - Only regular files are read or replaced. Links are followed to the file they name
//   (a replacement keeps the link); a device, FIFO, socket or folder is refused with
//   fsErrNotRegularFile before it is opened for reading, so nothing blocks or runs away.
// - A read-only file or folder is refused for writing also to an administrator, as a
//   read-only attribute is on Windows.
// - A replacement is written to a temporary file beside the target, flushed to disk,
//   given the old file's attributes and owner (a new file: the system's defaults) and
//   renamed over the target; the folder is flushed after the rename. A failure at any
//   step leaves the old file whole.
// - New folders get the system's default rights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace FileSystem {

// Errors are Windows error codes (the backend translates its own), or these of our own.
constexpr int fsErrNotRegularFile = -20001;
constexpr int fsErrFileTooLarge = -20002;

// Configuration files (registry, alias file, pid files, settings) are small; a larger one
// is damaged or not what it claims to be.
constexpr size_t kConfigFileLimit = size_t(8) << 20;
constexpr size_t kNoSizeLimit = SIZE_MAX;

enum class TFileKind { fkMissing, fkRegular, fkDirectory, fkOther };

// What the path names, links followed; fkMissing also when it cannot be examined.
TFileKind GetFileKind(const std::string& path);

// The whole file into data; 0, or the error (ERROR_FILE_NOT_FOUND, 2, when missing). A file larger than
// limit gives fsErrFileTooLarge.
int ReadFile(const std::string& path, std::string& data, size_t limit = kNoSizeLimit);
// Replaces (or creates) the file with data by the rules above; 0 or the error. A read-only
// file gives ERROR_ACCESS_DENIED (5) and stays as it is.
int ReplaceFile(const std::string& path, std::string_view data);
// A replacement written in pieces, by the same rules: the constructor opens the temporary
// file, Write appends, Commit puts it in place. Destroyed without a successful Commit, it
// removes the temporary file and the old file stays as it was. After a failure, Error
// keeps the first error and nothing more is written.
class TFileReplacement {
 public:
  explicit TFileReplacement(const std::string& path);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;
  int Error() const { return FError; }
  int Write(std::string_view data);
  int Commit();

 private:
  struct TState;  // the backend's: the open temporary file, what the target keeps
  std::string FTarget;
  std::string FTemp;
  int FError = 0;
  std::unique_ptr<TState> FState;
};

// Removes a file; 0 also when it was not there.
int RemoveFile(const std::string& path);
// Creates the folder and its parents; 0 when it exists afterwards, ERROR_DIRECTORY (267)
// when something else is in the way.
int CreateDirectories(const std::string& path);
// Copies a regular file (permission bits kept). failIfExists refuses an existing target
// (ERROR_FILE_EXISTS, 80); a read-only target is refused (ERROR_ACCESS_DENIED).
int CopyFile(const std::string& source, const std::string& target, bool failIfExists);

// What a path is, links not followed.
struct TFileInfo {
  bool IsLink = false;
  bool IsDirectory = false;
  bool IsRegular = false;
  bool OwnerWritable = false;
};
// 0, or the error (ERROR_FILE_NOT_FOUND when nothing is there).
int GetFileInfo(const std::string& path, TFileInfo& info);

// A new folder of this process alone under parent, named prefix and six random characters,
// made without races; other users may pass through it but not list it.
int CreatePrivateDirectory(const std::string& parent, const std::string& prefix, std::string& path);
// Lets every user read the file or pass through the folder; a link is refused
// (ERROR_CANT_RESOLVE_FILENAME), since whatever it points at would be opened up.
int GrantReadToEveryone(const std::string& path);
// Removes the folder with everything below it, never following links; 0 also when it was
// not there.
int RemoveTree(const std::string& path);

// Not read-only, and writable by this process.
bool IsWritable(const std::string& path);
// IsWritable for an existing path; for a missing one, whether the nearest existing folder
// above it is writable, so that it could be created.
bool IsWritableOrCreatable(const std::string& path);

// Names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// An exclusive lock on a lock file (created with its folder when missing), waited for and
// held until destruction.
class TFileLock {
 public:
  explicit TFileLock(const std::string& path);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool Locked() const { return FHandle != -1; }
  int Error() const { return FError; }

 private:
  intptr_t FHandle = -1;  // the backend's handle of the lock file
  int FError = 0;
};

}  // namespace FileSystem
