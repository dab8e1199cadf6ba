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
