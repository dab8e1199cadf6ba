// POSIX file services with Windows meaning: the read-only attribute, exclusive opens and
// copies (the file rules themselves are the runtime's file-system unit).
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/backend.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "rtl/filesystem.h"
#include "rtl/posix/errno_posix.h"

namespace platform {

namespace backend {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace backend

bool IsPathWritable(StringView path) { return FileSystem::IsWritable(StringToUtf8(path)); }

struct TExclusiveFile::THandle {
  int Fd;  // holds an exclusive flock
};

TExclusiveFile::~TExclusiveFile() { Close(); }

bool TExclusiveFile::Open(StringView path) {
  Close();
  std::string p = StringToUtf8(path);
  if (!IsPathWritable(path)) {
    SetLastError(access(p.c_str(), F_OK) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (FileSystem::GetFileKind(p) != FileSystem::TFileKind::fkRegular) {
    SetLastError(static_cast<DWORD>(FileSystem::fsErrNotRegularFile));
    return false;
  }
  int fd = open(p.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(WindowsErrorFromErrno(errno)));
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    SetLastError(static_cast<DWORD>(WindowsErrorFromErrno(errno)));  // held elsewhere: a sharing violation
    close(fd);
    return false;
  }
  FHandle = new THandle{fd};
  return true;
}

void TExclusiveFile::Close() {
  if (!FHandle) return;
  close(FHandle->Fd);
  delete FHandle;
  FHandle = nullptr;
}

BOOL CopyFileW(const char16_t* existingFileName, const char16_t* newFileName, BOOL failIfExists) {
  const std::string source = StringToUtf8(existingFileName ? existingFileName : u"");
  const std::string target = StringToUtf8(newFileName ? newFileName : u"");
  if (int error = FileSystem::CopyFile(source, target, failIfExists != FALSE)) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(const char16_t* fileName) {
  FileSystem::TFileInfo info;
  if (int error = FileSystem::GetFileInfo(StringToUtf8(fileName ? fileName : u""), info)) {
    SetLastError(static_cast<DWORD>(error));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (info.IsLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (info.IsDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!info.OwnerWritable) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

String CreatePrivateDirectory(StringView parent, StringView prefix) {
  std::string path;
  const std::string parentDir = StringToUtf8(ExcludeTrailingPathDelimiter(parent));
  if (int error = FileSystem::CreatePrivateDirectory(parentDir, StringToUtf8(prefix), path))
    RaiseLastOSError(static_cast<DWORD>(error), Utf8ToString(parentDir));
  return Utf8ToString(path);
}

String CreateServerWorkDirectory(StringView parent, StringView prefix) {
  const String path = CreatePrivateDirectory(parent, prefix);
  if (chmod(StringToUtf8(path).c_str(), S_ISVTX | S_IRWXU | S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH) != 0) {
    const int error = errno;
    FileSystem::RemoveTree(StringToUtf8(path));
    RaiseLastOSError(static_cast<DWORD>(error), path);
  }
  return path;
}

bool GrantReadToEveryone(StringView path) {
  if (int error = FileSystem::GrantReadToEveryone(StringToUtf8(path))) {
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  return true;
}

bool GrantReadToServerAccount(StringView path) {
  const char* configured = std::getenv("INSTKIT_SERVER_ACCOUNT");
  const std::string account = configured && *configured ? configured : "firebird";
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    SetLastError(ENOENT);
    return false;
  }
  // Through a handle of the path itself: a link swapped in meanwhile is not followed.
  const int fd = open(StringToUtf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return false;
  }
  struct stat st {};
  int error = fstat(fd, &st) == 0 ? 0 : errno;
  if (!error && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) error = EINVAL;
  if (!error && fchown(fd, static_cast<uid_t>(-1), found->pw_gid) != 0) error = errno;
  if (!error && fchmod(fd, S_ISDIR(st.st_mode) ? 0710 : 0640) != 0) error = errno;
  close(fd);
  if (error) SetLastError(static_cast<DWORD>(error));
  return error == 0;
}

bool RemoveDirectoryTree(StringView path) {
  std::string p = StringToUtf8(ExcludeTrailingPathDelimiter(path));
  if (p.empty() || p == "/") return false;
  return FileSystem::RemoveTree(p) == 0;
}

}  // namespace platform
