// Internal to the platform layer: the few operating-system services the portable files of
// this folder need from the backend (posix/). Not for use outside platform/.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace platform_backend {

// Whole file as bytes. False with errno kept when it cannot be read; exists tells a missing
// file (ENOENT) from other failures.
bool ReadWholeFile(const std::string& path, std::string& data, bool& exists);
// Writes data to path through a temporary file in the same directory and a rename, keeping
// the old file's permission bits (0644 for a new file). Answers 0 or the errno.
int WriteFileAtomic(const std::string& path, const std::string& data);
// Removes a file; true when it is gone afterwards.
bool RemoveFile(const std::string& path);
// Creates the directory with its parents; 0 or the errno.
int MakeDirectories(const std::string& path);
// Owner-write bit set and writable by this process. A missing path: whether its directory
// is (so that it can be created).
bool PathWritableOrCreatable(const std::string& path);

// An exclusive lock on a lock file (created when missing), held until destruction.
class TFileLock {
 public:
  explicit TFileLock(const std::string& path);  // blocks; Locked() false when it cannot open
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool Locked() const { return FFd >= 0; }
  int Error() const { return FError; }

 private:
  int FFd = -1;
  int FError = 0;
};

bool StdinIsTerminal();
int CurrentErrno();

}  // namespace platform_backend

namespace platform_backend {

// Names of the entries of a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

}  // namespace platform_backend
